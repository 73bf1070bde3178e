// What a GIF conversion learns of its source from the real ffprobe: the
// displayed size of a rotated phone clip, the frame rate of an NTSC clip
// truncated, the cover picture of a song, and the neutral answers when
// there is no picture, no file or no ffprobe at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/gif/gif_probe.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/media.h"
#include "tests/support/scoped_env.h"

namespace vesk::gif {
namespace {

namespace fs = std::filesystem;

class GifProbeE2E : public GifConversionTest {
 protected:
  static void SetUpTestSuite() {
    clips_ = new test::TempDir();
    const fs::path& d = clips_->path();
    test::ffmpeg_generate(d / "plain.mp4", {"-f", "lavfi", "-i", "testsrc=d=2:s=320x240:r=25", "-pix_fmt", "yuv420p",
                                            "-c:v", "libx264", "-preset", "ultrafast"});
    // A quarter turn in the display matrix, as a phone held upright writes it.
    test::ffmpeg_generate(d / "upright.mp4",
                          {"-i", (d / "plain.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    test::ffmpeg_generate(d / "ntsc.mp4", {"-f", "lavfi", "-i", "testsrc=d=1:s=320x240:r=30000/1001", "-pix_fmt",
                                           "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
    test::make_song_with_cover(d / "song.mp3", 3, 300, 200);
    test::ffmpeg_generate(d / "bare.mp3", {"-f", "lavfi", "-i", "sine=d=3", "-c:a", "libmp3lame"});
  }
  static void TearDownTestSuite() { delete clips_; }

  static fs::path clip(const char* name) { return *clips_ / name; }
  static test::TempDir* clips_;
};
test::TempDir* GifProbeE2E::clips_ = nullptr;

TEST_F(GifProbeE2E, TheDisplayedSizeAndTheWholeFrameRate) {
  struct Case {
    const char* file;
    std::optional<VideoDimensions> want;
  };
  const Case cases[] = {
      {"plain.mp4", VideoDimensions{320, 240, 25}},
      {"upright.mp4", VideoDimensions{240, 320, 25}},  // stored 320x240, shown upright
      {"ntsc.mp4", VideoDimensions{320, 240, 29}},     // 29.97 truncated
      {"bare.mp3", std::nullopt},                      // no picture at all
      {"absent.mp4", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<VideoDimensions> got = get_video_dimensions(clip(c.file));
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->width, c.want->width);
    EXPECT_EQ(got->height, c.want->height);
    EXPECT_EQ(got->fps, c.want->fps);
  }
  // The song's cover is a video stream with a size: its size is the answer.
  std::optional<VideoDimensions> cover = get_video_dimensions(clip("song.mp3"));
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->width, 300);
  EXPECT_EQ(cover->height, 200);

  EXPECT_NEAR(get_video_duration(clip("plain.mp4")), 2.0, 0.1);
  EXPECT_NEAR(get_video_duration(clip("song.mp3")), 3.0, 0.1);
  EXPECT_EQ(get_video_duration(clip("absent.mp4")), 0.0);
}

TEST_F(GifProbeE2E, WithoutFfprobeTheAnswersAreNeutral) {
  fs::create_directories(dir / "empty-bin");
  test::ScopedEnv path("PATH", (dir / "empty-bin").string());
  EXPECT_EQ(get_video_duration(clip("plain.mp4")), 0.0);
  EXPECT_FALSE(get_video_dimensions(clip("plain.mp4")));
}

// Through the conversion: the upright clip is seen as portrait, so the short
// side asked for is its width (120x160), not its height (90x120).
TEST_F(GifProbeE2E, AnUprightClipBecomesAPortraitGif) {
  const fs::path out = dir / "upright.gif";
  Json p{{"input_path", clip("upright.mp4").string()}, {"output_path", out.string()}, {"height", 120}, {"fps", 5}};
  ASSERT_EQ(convert(p), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  GifFacts facts = gif_facts(out);
  EXPECT_EQ(facts.width, 120);
  EXPECT_EQ(facts.height, 160);
}

}  // namespace
}  // namespace vesk::gif
