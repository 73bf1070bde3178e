/*
 * Checks the kind given to a probed file or to a bare extension, the contents of the extension
 * tables and the filters of the file dialog. The stream cases are small JSON objects shaped like
 * ffprobe output, so no media file is opened. The tables are pinned by counts and by complete
 * filter texts, so adding or moving an extension means updating the totals and the strings here
 * too.
 */
#include "app/info/labels/media_labels_kinds.h"

#include <gtest/gtest.h>

#include <set>

namespace vesk {
namespace {

// Leaves nb_read_frames out when frames is null, which is how a case tells a missing count from an
// unreadable one such as "N/A".
Json stream(const char* type, const char* codec, const Json& frames = nullptr, bool cover = false) {
  Json s = {{"codec_type", type}, {"codec_name", codec}, {"disposition", {{"attached_pic", cover ? 1 : 0}}}};
  if (!frames.is_null()) s["nb_read_frames"] = frames;
  return s;
}

TEST(ClassifyProbedStreams, FirstRealVideoStreamDecides) {
  struct Case {
    Json streams;
    const char* kind;
  };
  // A cover picture is passed over, so mp3 plus cover is audio and a cover alone is unsupported.
  // For picture codecs the frame count decides: "1" is an image, "3" an animation, and a missing
  // or unreadable count gives unsupported. h264 is video even with a count of "0". The codec name
  // may be in upper case, the stream type may not.
  const Case cases[] = {
      {Json::array({stream("audio", "mp3"), stream("video", "png", "1", true)}), "audio"},
      {Json::array({stream("video", "png", "1", true)}), "unsupported"},
      {Json::array({stream("video", "png", "1")}), "image"},
      {Json::array({stream("video", "gif", "3")}), "animation"},
      {Json::array({stream("video", "webp", "N/A")}), "unsupported"},
      {Json::array({stream("video", "png")}), "unsupported"},
      {Json::array({stream("video", "h264", "0")}), "video"},
      {Json::array({stream("video", "MJPEG", "3")}), "animation"},
      {Json::array({stream("video", "h264"), stream("video", "png", "1")}), "video"},
      {Json::array({stream("video", "png", "1", true), stream("video", "h264")}), "video"},
      {Json::array({stream("subtitle", "subrip")}), "unsupported"},
      {Json::array({stream("data", "bin_data")}), "unsupported"},
      {Json::array({stream("Video", "h264")}), "unsupported"},
      {Json::array({{{"codec_type", "video"}}}), "video"},
      {Json::array(), "unsupported"},
      {nullptr, "unsupported"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_probed_streams(c.streams), c.kind) << c.streams;
}

TEST(MediaInfoClassifyExt, KindByExtension) {
  EXPECT_EQ(media_info_classify_ext(".MKV"), "video");
  EXPECT_EQ(media_info_classify_ext(".flac"), "audio");
  EXPECT_EQ(media_info_classify_ext(".Heic"), "image");
  EXPECT_EQ(media_info_classify_ext(".srt"), "subtitle");
  EXPECT_EQ(media_info_classify_ext(".heif"), "image");
  EXPECT_EQ(media_info_classify_ext(".DNG"), "image");
  EXPECT_EQ(media_info_classify_ext(".psd"), std::nullopt);
  // The leading dot is part of the key, so a bare "mkv" is not found.
  EXPECT_EQ(media_info_classify_ext("mkv"), std::nullopt);
  EXPECT_EQ(media_info_classify_ext(""), std::nullopt);
}

TEST(MediaInfoExtensionSets, DisjointSortedAndSized) {
  std::set<std::string_view> all;
  size_t total = 0;
  // Spans give the four tables one common type, so a single loop can walk them whatever their
  // lengths.
  for (auto set :
       {std::span<const std::string_view>(kMediaInfoVideoExts), std::span<const std::string_view>(kMediaInfoAudioExts),
        std::span<const std::string_view>(kMediaInfoImageExts),
        std::span<const std::string_view>(kMediaInfoSubtitleExts)}) {
    EXPECT_TRUE(std::is_sorted(set.begin(), set.end()));
    all.insert(set.begin(), set.end());
    total += set.size();
  }
  EXPECT_EQ(total, 55u);
  // An extension listed twice is counted twice in total but stored once in the set, so this fails
  // on a duplicate within a table or between two.
  EXPECT_EQ(all.size(), total);
  EXPECT_EQ(kProbeImageCodecs.size(), 28u);
}

TEST(MediaInfoDialogFilters, FourFiltersInFull) {
  // The 49 patterns of the first filter are the 20 video, 12 audio and 17 image patterns merged in
  // alphabetical order. Subtitle extensions such as .srt appear in none of the four.
  EXPECT_EQ(media_info_dialog_filters(),
            (std::vector<std::string>{
                "Media files (*.3gp;*.aac;*.ac3;*.aif;*.aiff;*.arw;*.asf;*.avi;*.avif;*.bmp;*.divx;*.dng;*.dts;*.exr;"
                "*.flac;*.flv;*.gif;*.heic;*.heif;*.hif;*.j2k;*.jp2;*.jpeg;*.jpg;*.m2ts;*.m4a;*.m4v;*.mkv;*.mov;*.mp3;*"
                ".mp4;*.mpeg;*.mpg;"
                "*.mts;*.mxf;*.ogg;*.ogv;*.opus;*.png;*.rm;*.tif;*.tiff;*.ts;*.vob;*.wav;*.webm;*.webp;*.wma;*.wmv)",
                "Video (*.3gp;*.asf;*.avi;*.divx;*.flv;*.m2ts;*.m4v;*.mkv;*.mov;*.mp4;*.mpeg;*.mpg;*.mts;*.mxf;*.ogv;"
                "*.rm;*.ts;*.vob;*.webm;*.wmv)",
                "Audio (*.aac;*.ac3;*.aif;*.aiff;*.dts;*.flac;*.m4a;*.mp3;*.ogg;*.opus;*.wav;*.wma)",
                "Images "
                "(*.arw;*.avif;*.bmp;*.dng;*.exr;*.gif;*.heic;*.heif;*.hif;*.j2k;*.jp2;*.jpeg;*.jpg;*.png;*.tif;*.tiff;"
                "*.webp)"}));
}

}  // namespace
}  // namespace vesk
