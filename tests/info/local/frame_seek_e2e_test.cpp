// Where the frame export and the frame picker seek for the frame a player
// shows at a time, checked with the real ffprobe and ffmpeg on files where a
// seek by the frame rate alone gives another picture: a transport stream an
// hour in, one with a single key frame and a variable-rate Matroska file.
#include <gtest/gtest.h>

#include "app/core/number_text.h"
#include "app/info/local/frame_seek.h"
#include "platform/process.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The first picture ffmpeg decodes with `seeks` around the input, as RGB.
std::string first_picture(const fs::path& clip, const std::vector<std::string>& before,
                          const std::vector<std::string>& after = {}) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error"};
  argv.insert(argv.end(), before.begin(), before.end());
  argv.insert(argv.end(), {"-i", clip.string()});
  argv.insert(argv.end(), after.begin(), after.end());
  argv.insert(argv.end(), {"-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
  return process::run_capture(argv).out;
}

// Decoded frame `index`, counted from the start.
std::string decoded_frame(const fs::path& clip, int index) {
  return first_picture(clip, {}, {"-vf", "select=eq(n\\," + std::to_string(index) + ")"});
}

TEST(FrameSeekE2E, TheFrameShownAtTheTimeIsTheOneDecoded) {
  test::TempDir dir;
  // Each frame its own grey, so a picture tells which frame it is.
  const std::string frames = "color=c=black:s=64x48:r=25:d=3,format=yuv420p,geq=lum='16+3*N':cb=128:cr=128";
  const struct {
    const char* name;
    std::vector<std::string> codec;
    std::string select;
    double time;
    int index;          // of the frame shown, among the decoded ones
    double frame_time;  // when it is shown, from the file's start
  } cases[] = {
      {"hour.ts", {"-c:v", "libx264", "-qp", "0", "-g", "25", "-output_ts_offset", "3600"}, "", 2.5, 62, 2.48},
      {"one_key.ts", {"-c:v", "libx264", "-qp", "0", "-g", "250"}, "", 1.02, 25, 1.0},
      // Every third frame kept: each is shown for 0.12 s, the frame rate says 0.04.
      {"variable.mkv", {"-vsync", "vfr", "-c:v", "libx264", "-qp", "0"}, ",select='not(mod(n\\,3))'", 1.0, 8, 0.96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path clip = dir / c.name;
    std::vector<std::string> args{"-f", "lavfi", "-i", frames + c.select};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    test::ffmpeg_generate(clip, args);
    std::string expected = decoded_frame(clip, c.index);
    ASSERT_FALSE(expected.empty());
    ASSERT_NE(decoded_frame(clip, c.index + 1), expected);

    std::optional<FrameSeek> seek = locate_frame(clip, c.time);
    ASSERT_TRUE(seek);
    EXPECT_NEAR(seek->frame_time, c.frame_time, 1e-3);
    EXPECT_LE(seek->input_seek, seek->frame_time);
    std::vector<std::string> seeked = with_frame_seek({"-i", clip.string()}, *seek);
    ASSERT_EQ(seeked.size(), 6u);
    EXPECT_TRUE(first_picture(clip, {seeked[0], seeked[1]}, {seeked[4], seeked[5]}) == expected)
        << "-ss " << seeked[1] << " -i ... -ss " << seeked[5];
    // A seek half a frame early at the nominal rate lands on another frame
    // here: what the packet search is for.
    EXPECT_FALSE(first_picture(clip, {"-ss", fixed_decimal(c.time - 0.02, 3)}) == expected);
  }
}

}  // namespace
}  // namespace vesk
