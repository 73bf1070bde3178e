/*
 * Checks two steps on the text of an ffmpeg command: cutting a trailing marker and its optional
 * encoder name off the command, and replacing stream copies with an encode when the source codec
 * calls for it. The encoder found by the first step has the type that the second takes as its last
 * argument.
 */
#include "app/sites/edit_safe.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The marker counts only at the end, followed by nothing or by an accepted encoder name in lower
// case. With libx264 or H264_QSV after it the whole text stays as it was and edit_safe is false.
// Of two markers only the last is cut off.
TEST(SplitEditSafeMarker, MarkerWithAndWithoutEncoder) {
  struct Case {
    std::string text, command;
    bool edit_safe;
    std::optional<std::string> encoder;
  };
  const std::string cmd = "-i \"in.mkv\" -c:v copy -c:a copy \"out.mp4\"";
  const Case cases[] = {
      {cmd, cmd, false, std::nullopt},
      {cmd + " |EDIT_SAFE| h264_qsv", cmd, true, "h264_qsv"},
      {cmd + "  |EDIT_SAFE|", cmd, true, std::nullopt},
      {cmd + " |EDIT_SAFE|\th264_nvenc \n", cmd, true, "h264_nvenc"},
      {cmd + " |EDIT_SAFE| libx264", cmd + " |EDIT_SAFE| libx264", false, std::nullopt},
      {cmd + " |EDIT_SAFE| H264_QSV", cmd + " |EDIT_SAFE| H264_QSV", false, std::nullopt},
      {"a |EDIT_SAFE| b |EDIT_SAFE| h264_amf", "a |EDIT_SAFE| b", true, "h264_amf"},
  };
  for (const auto& c : cases) {
    EditSafeSplit split = split_edit_safe_marker(c.text);
    EXPECT_EQ(split.command, c.command) << c.text;
    EXPECT_EQ(split.edit_safe, c.edit_safe) << c.text;
    EXPECT_EQ(split.encoder, c.encoder) << c.text;
  }
}

// Video and audio are decided separately: prores with flac keeps the video copy and encodes the
// audio. Codec names match despite case and outer blanks, an empty name keeps the copy, and an
// encoder without settings here, such as libx265, falls back to libx264.
TEST(EditSafeFfmpegArgs, ReplacesOnlyCopiesOfUneditableCodecs) {
  const std::string args = "-i in -c:v copy -c:a copy out.mp4";
  struct Case {
    std::string vcodec, acodec;
    std::optional<std::string> encoder;
    std::string result;
  };
  const Case cases[] = {
      {"vp9", "opus", std::nullopt,
       "-i in -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p -c:a aac -b:a 320k out.mp4"},
      {"av1", "aac", "h264_nvenc",
       "-i in -c:v h264_nvenc -preset p3 -rc vbr -cq 25 -b:v 0 -pix_fmt yuv420p -c:a copy out.mp4"},
      {"av1", "", "h264_qsv", "-i in -c:v h264_qsv -global_quality 20 -pix_fmt nv12 -c:a copy out.mp4"},
      {"av1", "", "libx265", "-i in -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p -c:a copy out.mp4"},
      {"H264 ", "pcm_s16le", std::nullopt, args},
      {"hevc", "AC3", std::nullopt, args},
      {"", "", std::nullopt, args},
      {"prores", "flac", std::nullopt, "-i in -c:v copy -c:a aac -b:a 320k out.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_safe_ffmpeg_args(args, c.vcodec, c.acodec, c.encoder), c.result) << c.vcodec << "/" << c.acodec;
  }
  // Other spellings of a copy, and an encoder the user chose, stay.
  const std::string chosen = "-i in -c:v libvpx-vp9 -vcodec copy -c:a  copy -c copy out.webm";
  EXPECT_EQ(edit_safe_ffmpeg_args(chosen, "vp9", "opus"), chosen);
  // Each matching copy is replaced, not just the first.
  EXPECT_EQ(edit_safe_ffmpeg_args("-c:v copy -map 0 -c:v copy", "vp8", ""),
            "-c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p -map 0 "
            "-c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p");
}

}  // namespace
}  // namespace vesk
