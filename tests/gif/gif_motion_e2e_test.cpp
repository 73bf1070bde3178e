// The motion figure of a rendered GIF, measured by the real ffmpeg on GIFs
// made for it, and the reading of ffmpeg's YAVG lines through a stand-in
// that prints chosen figures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/gif/gif_tiers.h"
#include "tests/support/media.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::gif {
namespace {

namespace fs = std::filesystem;

class GifMotionE2E : public testing::Test {
 protected:
  // A folder holding only an "ffmpeg" that runs `script`, for PATH.
  fs::path stand_in(const std::string& script) {
    fs::path bin = dir / "bin";
    fs::create_directories(bin);
    test::write_file(bin / "ffmpeg", "#!/bin/sh\n" + script);
    ::chmod((bin / "ffmpeg").c_str(), 0755);
    return bin;
  }
  test::TempDir dir;
};

TEST_F(GifMotionE2E, TheMeanLumaDifferenceOfConsecutiveFrames) {
  // Black and white frames in turn: every difference frame is all white.
  test::ffmpeg_generate(dir / "blink.gif",
                        {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=10:d=1,format=gray,geq=lum='255*mod(N\\,2)'"});
  test::ffmpeg_generate(dir / "still.gif", {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=10:d=1"});
  test::ffmpeg_generate(dir / "one.gif", {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=10:d=1", "-frames:v", "1"});
  test::write_file(dir / "broken.gif", "GIF89a but nothing else");

  std::optional<double> blink = measure_motion(dir / "blink.gif");
  ASSERT_TRUE(blink);
  EXPECT_DOUBLE_EQ(*blink, 255);
  std::optional<double> still = measure_motion(dir / "still.gif");
  ASSERT_TRUE(still);
  EXPECT_DOUBLE_EQ(*still, 0);
  EXPECT_LT(*still, kGifMotionThreshold);
  // No pair of frames, no readable file, no file: no figure.
  EXPECT_EQ(measure_motion(dir / "one.gif"), std::nullopt);
  EXPECT_EQ(measure_motion(dir / "broken.gif"), std::nullopt);
  EXPECT_EQ(measure_motion(dir / "absent.gif"), std::nullopt);
}

TEST_F(GifMotionE2E, TheFiguresOfBothStreamsAreAveragedWhateverTheExitStatus) {
  struct Case {
    const char* script;
    std::optional<double> want;
  };
  const Case cases[] = {
      // Standard error and standard output both count; a failing exit does not matter.
      {"echo '[Parsed_metadata_4] lavfi.signalstats.YAVG=1.0' >&2; echo 'YAVG=3.0'; echo 'YAVG=2' >&2; exit 1\n", 2.0},
      {"echo 'lavfi.signalstats.YAVG=0.5' >&2\n", 0.5},
      {"echo 'YAVG=1.2.3' >&2; echo 'YAVG=4' >&2\n", std::nullopt},  // a figure that is no number
      {"echo 'no figures here' >&2\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    test::ScopedEnv path("PATH", stand_in(c.script).string());
    EXPECT_EQ(measure_motion(dir / "any.gif"), c.want);
  }
  fs::remove_all(dir / "bin");
  fs::create_directories(dir / "bin");
  test::ScopedEnv path("PATH", (dir / "bin").string());
  EXPECT_EQ(measure_motion(dir / "any.gif"), std::nullopt);  // no ffmpeg at all
}

}  // namespace
}  // namespace vesk::gif
