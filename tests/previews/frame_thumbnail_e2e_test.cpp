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

// The picker shows the frame the export gives: the one shown at the time,
// in a transport stream an hour in, in a variable-rate AVI (every third
// frame of 25 kept) and in program streams of open groups, each frame its
// own grey.
TEST(FrameThumbnail, TheFrameShownAtTheTime) {
  test::TempDir dir;
  auto grey_of_jpeg = [&](const std::string& jpeg) {
    test::write_file(dir / "thumb.jpg", jpeg);
    process::RunResult grey = process::run_capture({"ffmpeg", "-v", "error", "-i", (dir / "thumb.jpg").string(), "-vf",
                                                    "scale=1:1:flags=area,format=gray", "-f", "rawvideo", "-"});
    return grey.out.empty() ? -1 : static_cast<unsigned char>(grey.out[0]);
  };
  // The same thumbnail of decoded frame `index`, counted from the start.
  auto grey_of_frame = [&](const fs::path& clip, int index) {
    process::RunResult jpeg =
        process::run_capture({"ffmpeg", "-v", "error", "-i", clip.string(), "-vf",
                              "select=eq(n\\," + std::to_string(index) + "),scale=256:-2", "-frames:v", "1", "-c:v",
                              "mjpeg", "-q:v", "4", "-f", "image2pipe", "pipe:1"});
    return grey_of_jpeg(jpeg.out);
  };
  std::string frames = "color=c=black:s=64x48:r=25:d=3,format=yuv420p,geq=lum='16+4*N':cb=128:cr=128";
  const struct {
    const char* name;
    std::vector<std::string> codec;
    std::string select;
    double time;
    int index;  // of the frame shown, among the decoded ones
  } cases[] = {
      {"hour.ts", {"-c:v", "libx264", "-qp", "0", "-g", "25", "-output_ts_offset", "3600"}, "", 1.5, 37},
      {"variable.avi", {"-vsync", "vfr", "-c:v", "mpeg4", "-q:v", "1"}, ",select='not(mod(n\\,3))'", 1.0, 8},
      // Groups of 12 that open on two frames shown before their key frame,
      // whose key and reference frames carry a decoding time only.
      {"open_groups.vob", {"-c:v", "mpeg2video", "-q:v", "1", "-g", "12", "-bf", "2", "-f", "vob"}, "", 1.9, 47},
      {"open_groups.mpg", {"-c:v", "mpeg2video", "-q:v", "1", "-g", "12", "-bf", "2", "-f", "mpeg"}, "", 0.97, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path clip = dir / c.name;
    std::vector<std::string> args{"-f", "lavfi", "-i", frames + c.select};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    test::ffmpeg_generate(clip, args);
    Json r = frame_thumbnail({{"path", clip.string()}, {"time", c.time}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    std::optional<std::string> jpeg = decode_base64_strict(r["url"].get<std::string>().substr(23));
    ASSERT_TRUE(jpeg);
    int shown = grey_of_jpeg(*jpeg);
    EXPECT_NEAR(shown, grey_of_frame(clip, c.index), 1);
    EXPECT_GT(std::abs(shown - grey_of_frame(clip, c.index + 1)), 2);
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
