// The analysis record checked against two independent readers on the same
// files: mediainfo (sizes, frame rate, HDR format, channels, sample rate)
// and exiftool (camera model, GPS position to five decimals).
#include <gtest/gtest.h>

#include <cstdio>

#include "app/info/details/media_details.h"
#include "platform/process.h"
#include "tests/info/libav_module_of_build.h"
#include "tests/support/media_info_samples.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Compares the analysis with what mediainfo and exiftool report for the same sample files, so a
// misreading shared by the code and ffprobe would show up. tool_json() runs a reader and parses
// its JSON, and mediainfo_track() picks one track from the report. The tests then set the matching
// fields side by side, turning numbers into text where mediainfo prints text.
Json tool_json(std::vector<std::string> argv, const fs::path& file) {
  argv.push_back(file.string());
  auto r = process::run_capture(argv, std::chrono::seconds(60));
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns one.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return Json::parse(r.out);
}

// mediainfo's first track of `type` ("Video", "Audio").
Json mediainfo_track(const fs::path& file, const std::string& type) {
  Json report = tool_json({"mediainfo", "--Output=JSON"}, file);
  for (const Json& t : report["media"]["track"])
    if (t["@type"] == type) return t;
  // With no such track the fields read from this object are null, so the comparisons fail with a
  // message instead of crashing.
  return Json::object();
}

std::string five_decimals(double v) {
  char buf[32];
  // Five decimals of a degree are about a metre of latitude, and comparing text avoids differences
  // in the last bits of a double.
  std::snprintf(buf, sizeof buf, "%.5f", v);
  return buf;
}

class MediaDetailsCrossCheck : public test::MediaInfoSamplesSuite {
 protected:
  // This hides the base class's function of the same name, so the base has to be called explicitly
  // or the samples would not be made.
  static void SetUpTestSuite() {
    MediaInfoSamplesSuite::SetUpTestSuite();
    test::load_libav_module_of_build();
  }
};

TEST_F(MediaDetailsCrossCheck, VideoAndAudioAgreeWithMediainfo) {
  for (const fs::path& file : {samples_->mkv, samples_->hdr10}) {
    Json ours = get_media_details(file.string());
    ASSERT_EQ(ours["ok"], true) << file;
    const Json& v = ours["video"][0];
    Json theirs = mediainfo_track(file, "Video");
    EXPECT_EQ(std::to_string(v["width"].get<int>()), theirs["Width"]) << file;
    EXPECT_EQ(std::to_string(v["height"].get<int>()), theirs["Height"]) << file;
    // mediainfo prints a rounded rate, so an exact comparison could fail on fractional ones.
    EXPECT_NEAR(v["frameRate"].get<double>(), std::stod(theirs["FrameRate"].get<std::string>()), 0.001) << file;
    EXPECT_EQ(std::to_string(v["bitDepth"].get<int>()), theirs["BitDepth"]) << file;
    if (file == samples_->hdr10) {
      EXPECT_EQ(v["hdr"], "HDR10");
      // The HDR format can be listed among others in this field, so it is searched for and not
      // compared whole.
      EXPECT_NE(theirs.value("HDR_Format_Compatibility", "").find("HDR10"), std::string::npos) << theirs.dump();
    } else {
      EXPECT_EQ(v["hdr"], nullptr);
      EXPECT_FALSE(theirs.contains("HDR_Format"));
    }
  }
  for (const fs::path& file : {samples_->mkv, samples_->flac}) {
    Json ours = get_media_details(file.string());
    const Json& a = ours["audio"][0];
    Json theirs = mediainfo_track(file, "Audio");
    EXPECT_EQ(std::to_string(a["channels"].get<int>()), theirs["Channels"]) << file;
    EXPECT_EQ(std::to_string(a["sampleRate"].get<int>()), theirs["SamplingRate"]) << file;
  }
}

TEST_F(MediaDetailsCrossCheck, ImagesAgreeWithMediainfoAndExiftool) {
  for (const fs::path& file : {samples_->photo, samples_->gif}) {
    Json ours = get_media_details(file.string());
    ASSERT_EQ(ours["ok"], true) << file;
    Json theirs = mediainfo_track(file, "Image");
    EXPECT_EQ(std::to_string(ours["image"]["width"].get<int>()), theirs["Width"]) << file;
    EXPECT_EQ(std::to_string(ours["image"]["height"].get<int>()), theirs["Height"]) << file;
  }
  // With -n exiftool gives plain numbers instead of formatted text. Its JSON is an array with one
  // object per file, hence the [0].
  Json exif = tool_json({"exiftool", "-j", "-n"}, samples_->photo)[0];
  Json image = get_media_details(samples_->photo.string())["image"];
  std::string camera, gps;
  for (const Json& row : image["camera"]) {
    if (row["label"] == "Camera") camera = row["value"];
    if (row["label"] == "GPS location") gps = row["value"];
  }
  // Our text may hold the maker as well, so the model only has to occur in it.
  EXPECT_NE(camera.find(exif["Model"].get<std::string>()), std::string::npos) << camera;
  // "48.85837° N, 2.29448° E · 35 m": the numbers and their hemispheres.
  double lat = 0, lon = 0;
  char ns = 0, ew = 0;
  // The two escaped bytes are the degree sign in UTF-8. All four values must be read, or the
  // checks below would compare zeros.
  ASSERT_EQ(std::sscanf(gps.c_str(), "%lf\xC2\xB0 %c, %lf\xC2\xB0 %c", &lat, &ns, &lon, &ew), 4) << gps;
  // The text gives a hemisphere letter where exiftool gives a sign, so south and west become
  // negative.
  if (ns == 'S') lat = -lat;
  if (ew == 'W') lon = -lon;
  EXPECT_EQ(five_decimals(lat), five_decimals(exif["GPSLatitude"].get<double>()));
  EXPECT_EQ(five_decimals(lon), five_decimals(exif["GPSLongitude"].get<double>()));
  // The known position is checked too, because two readers could agree on a wrong one.
  EXPECT_EQ(five_decimals(lat), five_decimals(test::kSamplePhotoLatitude));
  EXPECT_EQ(five_decimals(lon), five_decimals(test::kSamplePhotoLongitude));
}

}  // namespace
}  // namespace vesk
