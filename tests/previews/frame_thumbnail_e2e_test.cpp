// Frame thumbnails of a local video with the real ffmpeg.
#include <gtest/gtest.h>

#include "app/core/base64.h"
#include "app/core/json_values.h"
#include "app/previews/frame_thumbnail.h"
#include "platform/process.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(FrameThumbnail, ASmallJpegOfTheFrame) {
  test::TempDir dir;
  fs::path clip = dir / "clip.mp4";
  test::make_test_clip(clip, 2.0, 640, 360);
  for (const Json& time : {Json(-3), Json("12.5e-1"), Json(1)}) {
    Json r = frame_thumbnail({{"path", clip.string()}, {"time", time}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    std::string url = r["url"].get<std::string>();
    const std::string head = "data:image/jpeg;base64,";
    ASSERT_EQ(url.rfind(head, 0), 0u);
    std::optional<std::string> jpeg = decode_base64_strict(url.substr(head.size()));
    ASSERT_TRUE(jpeg);
    test::write_file(dir / "thumb.jpg", *jpeg);
    process::RunResult probe = process::run_capture({"ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                                                     "-of", "csv=p=0", (dir / "thumb.jpg").string()});
    EXPECT_EQ(probe.out, "256,144\n");
  }
}

TEST(FrameThumbnail, Failures) {
  test::TempDir dir;
  fs::path clip = dir / "clip.mp4";
  test::make_test_clip(clip, 1.0);
  fs::path audio = dir / "tone.wav";
  test::ffmpeg_generate(audio, {"-f", "lavfi", "-i", "sine=d=1"});
  const std::pair<Json, const char*> cases[] = {
      {nullptr, "Invalid time"},
      {Json::object(), "Invalid time"},
      {{{"path", clip.string()}, {"time", "soon"}}, "Invalid time"},
      {{{"path", (dir / "none.mp4").string()}, {"time", 1}}, "File not found"},
      {{{"path", dir.path().string()}, {"time", 1}}, "File not found"},
      {{{"path", clip.string()}, {"time", 60}}, "Thumbnail failed"},
      {{{"path", audio.string()}, {"time", 0}}, "Thumbnail failed"},
  };
  for (const auto& [args, error] : cases)
    EXPECT_EQ(frame_thumbnail(args), (Json{{"ok", false}, {"error", error}})) << args.dump();
  FrameThumbnailTools no_ffmpeg;
  no_ffmpeg.ffmpeg = (dir / "no-ffmpeg").string();
  EXPECT_EQ(frame_thumbnail({{"path", clip.string()}, {"time", 0}}, no_ffmpeg),
            (Json{{"ok", false}, {"error", "ffmpeg not found"}}));
}

}  // namespace
}  // namespace vesk
