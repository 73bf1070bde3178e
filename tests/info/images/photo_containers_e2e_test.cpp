// Photos outside JPEG, made with ffmpeg, heif-enc and exiftool: Media Info
// reads each container's own EXIF (camera, exposure, GPS) and shows the
// picture turned as its orientation says; a HEIC photo is read through
// libheif, with its thumbnail, and a damaged one still reads as damaged.
#include <gtest/gtest.h>

#include "app/core/base64.h"
#include "app/info/details/media_details.h"
#include "app/info/images/picture_header.h"
#include "app/info/local/thumbnails.h"
#include "platform/process.h"
#include "tests/info/libav_module_of_build.h"
#include "tests/support/image_builders.h"
#include "tests/support/media.h"
#include "tests/support/media_info_samples.h"
#include "tests/support/tagged_photos.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Gives the value of the first row with this label. A missing row reads as an empty string, so
// comparing it with a non-empty text still fails clearly instead of throwing.
std::string row(const Json& rows, const std::string& label) {
  for (const Json& r : rows)
    if (r["label"] == label) return r["value"].get<std::string>();
  return "";
}

// The sample photos are made once for the whole suite and shared through static pointers. Tests
// may add files of their own to the directory but must leave these photos as they are, since the
// order of tests would otherwise matter.
class PhotoContainersE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::load_libav_module_of_build();
    dir_ = new test::TempDir();
    photos_ = new std::map<std::string, fs::path>(
        test::make_tagged_photos(dir_->path(), {"webp", "png", "tiff", "dng", "jp2", "avif", "heic"}));
  }
  static void TearDownTestSuite() {
    delete photos_;
    delete dir_;
  }
  static test::TempDir* dir_;
  static std::map<std::string, fs::path>* photos_;
};
test::TempDir* PhotoContainersE2E::dir_ = nullptr;
std::map<std::string, fs::path>* PhotoContainersE2E::photos_ = nullptr;

// The rows and the size describe the same turn in different ways: Orientation says 90° clockwise,
// rotation counts the other way round (360 - 90 = 270), and width and height are already those of
// the upright picture, 240:320 or 3:4.
TEST_F(PhotoContainersE2E, EachContainersExifIsReadAndItsOrientationApplied) {
  // A DNG is reported as TIFF, the container it is built on. A kind added to the fixture needs an
  // entry here too, because at() throws for an unknown key.
  const std::map<std::string, std::string> formats = {{"webp", "WebP"}, {"png", "PNG"},       {"tiff", "TIFF"},
                                                      {"dng", "TIFF"},  {"jp2", "JPEG 2000"}, {"avif", "AVIF"},
                                                      {"heic", "HEIC"}};
  for (const auto& [kind, path] : *photos_) {
    // Names the container in each failure message. A failed ASSERT leaves the whole test, so the
    // kinds after it in the map are then not checked.
    SCOPED_TRACE(kind);
    Json d = get_media_details(path.string());
    ASSERT_EQ(d["ok"], true) << d.dump();
    const Json& image = d["image"];
    ASSERT_TRUE(image.is_object()) << d.dump();
    EXPECT_EQ(image["format"], formats.at(kind));
    EXPECT_EQ(image["width"], 240);
    EXPECT_EQ(image["height"], 320);
    EXPECT_EQ(image["rotation"], 270);
    EXPECT_EQ(image["aspectRatio"], "3:4");
    EXPECT_EQ(row(image["raw"], "Orientation"), "90\u00B0 clockwise");
    EXPECT_EQ(row(image["camera"], "Camera"), test::kTaggedPhotoCamera);
    EXPECT_EQ(row(image["camera"], "Exposure"), test::kTaggedPhotoExposure);
    EXPECT_EQ(row(image["camera"], "Focal length"), "35 mm");
    EXPECT_EQ(row(image["camera"], "Date taken"), "2024-05-14 10:20:30");
    EXPECT_EQ(row(image["camera"], "GPS location"), test::kTaggedPhotoPlace);
    EXPECT_EQ(image["hasGps"], true);
  }
}

// HEIC through libheif: depth, colour and a thumbnail that stands as the photo does.
TEST_F(PhotoContainersE2E, AHeicPhotoHasItsImageSectionAndThumbnail) {
  const fs::path& heic = photos_->at("heic");
  Json image = get_media_details(heic.string())["image"];
  EXPECT_EQ(image["bitDepth"], 8);
  EXPECT_EQ(image["hasAlpha"], false);
  EXPECT_EQ(image["colorMode"], "YCbCr");
  EXPECT_EQ(image["compression"], "Lossy");
  // 240 x 320 is 76,800 pixels, or 0.0768 megapixels, rounded to two decimals.
  EXPECT_EQ(image["megapixels"], 0.08);
  EXPECT_EQ(row(image["raw"], "Format/Info"), "H.265 / HEVC (High Efficiency Video Coding)");
  Json thumbnail = generate_thumbnail(heic.string());
  ASSERT_EQ(thumbnail["ok"], true) << thumbnail.dump();
  std::string uri = thumbnail["thumbnail"];
  // The thumbnail is a data URI, so only the text after the comma is Base64. The strict decoder
  // would refuse the part before it.
  std::optional<std::string> jpeg = decode_base64_strict(uri.substr(uri.find(',') + 1));
  ASSERT_TRUE(jpeg);
  ImagePrefix data = ImagePrefix::of_memory(*jpeg);
  std::optional<PictureHeader> shown = picture_header_of(data);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 320);
  EXPECT_EQ(shown->height, 427);  // upright: 240 x 320 scaled to 320 wide
}

// A 10-bit HEIC with alpha (from a 16-bit PNG), one with an ICC profile
// (from a JPEG that carries it), a cut-off one and a text file under a
// HEIC name.
TEST_F(PhotoContainersE2E, DepthAlphaProfileAndDamagedHeic) {
  // Returns the exit code of the encoder so that each caller can assert on it. The arguments go as
  // a list, so paths need no quoting.
  auto heif_enc = [](const fs::path& from, const fs::path& to) {
    return process::run_capture({"heif-enc", "-q", "60", from.string(), "-o", to.string()}, std::chrono::seconds(60))
        .exit_code;
  };
  fs::path deep = *dir_ / "deep.png", deep_heic = *dir_ / "deep.heic";
  test::ffmpeg_generate(deep, {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "-pix_fmt", "rgba64be"});
  ASSERT_EQ(heif_enc(deep, deep_heic), 0);
  Json image = get_media_details(deep_heic.string())["image"];
  // The source has 16 bits per channel, so 10 shows that the depth is read from the HEIC itself.
  EXPECT_EQ(image["bitDepth"], 10);
  EXPECT_EQ(image["hasAlpha"], true);
  EXPECT_EQ(image["width"], 64);
  EXPECT_EQ(row(image["raw"], "Pixel format"), "yuva444p10le");

  fs::path icc = *dir_ / "profile.icc", profiled = *dir_ / "profiled.jpg", profiled_heic = *dir_ / "profiled.heic";
  test::write_file(icc, test::icc_profile({{"desc", test::icc_desc("Vesk Test RGB")}}));
  test::ffmpeg_generate(profiled, {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"});
  // The "<=" form makes exiftool take the tag's value from the file. The profile must be in the
  // JPEG before it is encoded, as the encoder carries it over from there.
  test::run_exiftool({"-q", "-overwrite_original", "-ICC_Profile<=" + icc.string(), profiled.string()});
  ASSERT_EQ(heif_enc(profiled, profiled_heic), 0);
  EXPECT_EQ(get_media_details(profiled_heic.string())["image"]["colorProfile"], "Vesk Test RGB");

  std::string whole = test::read_file(photos_->at("heic"));
  fs::path cut = *dir_ / "cut.heic";
  // The first half keeps the start of the HEIC, so the file is still recognised and reported as
  // corrupt. The text file below has no such start and is refused as not being media, whatever its
  // extension says.
  test::write_file(cut, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(get_media_details(cut.string()), (Json{{"ok", false}, {"error", "File is corrupt or incomplete"}}));
  fs::path text = *dir_ / "notes.heic";
  test::write_file(text, "not a photo\n");
  EXPECT_EQ(get_media_details(text.string())["error"], "This is not a media file");
}

}  // namespace
}  // namespace vesk
