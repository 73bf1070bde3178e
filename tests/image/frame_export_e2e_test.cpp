// One frame of a video exported with the real ffmpeg: the requested frame
// exactly (also in transport streams that start an hour in or hold one key
// frame, open-group program streams and variable-rate AVI), HDR sources
// tone-mapped and standard ones not, a time past the end refused; and a
// HEIC photo converted through heif-convert.
#include "app/image/frame_export.h"
#include "app/info/probing/hdr_tone_map.h"
#include "tests/image/image_test_support.h"

namespace vesk {
namespace {

std::string decoded_rgb(const fs::path& picture, const std::string& extra_filter = "") {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", picture.string()};
  if (!extra_filter.empty()) argv.insert(argv.end(), {"-vf", extra_filter, "-frames:v", "1"});
  argv.insert(argv.end(), {"-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
  return process::run_capture(argv).out;
}

TEST_F(ImageConversionTest, ExportsExactlyTheRequestedFrame) {
  fs::path clip = dir / "clip.mp4";
  test::make_test_clip(clip, 2.0, 320, 240);
  Json r = convert({{"input_paths", {clip.string()}},
                    {"output_dir", (dir / "out").string()},
                    {"output_stem", "frame10"},
                    {"container", "png"},
                    {"frame_time", std::to_string(10.5 / 25)}});
  ASSERT_EQ(r, (Json{{"ok", true}}));
  // The seek goes just before the frame's key frame, dropping no frame by
  // its time, and the frame is taken as the tenth one after the key frame.
  std::vector<std::string> argv = recorded().back();
  auto input = std::find(argv.begin(), argv.end(), "-i");
  ASSERT_NE(input, argv.end());
  ASSERT_GE(input - argv.begin(), 6);
  EXPECT_EQ(std::vector<std::string>(input - 5, input - 1),
            (std::vector<std::string>{"-noaccurate_seek", "-ss", "0.000", "-t"}));
  auto vf = std::find(argv.begin(), argv.end(), "-vf");
  ASSERT_NE(vf, argv.end());
  EXPECT_EQ((vf + 1)->rfind("select='", 0), 0u) << *(vf + 1);
  EXPECT_NE((vf + 1)->find("ld(1)+10)'"), std::string::npos) << *(vf + 1);
  std::string expected = decoded_rgb(clip, "select=eq(n\\,10)");
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(decoded_rgb(dir / "out" / "frame10.png") == expected) << "not frame 10";
  EXPECT_NE(decoded_rgb(clip, "select=eq(n\\,11)"), expected);

  // A crop zone of the frame, a quarter in the middle.
  r = convert({{"input_paths", {clip.string()}},
               {"output_dir", (dir / "out").string()},
               {"output_stem", "cropped"},
               {"container", "jpeg"},
               {"frame_time", 0.5},
               {"crop", "0.25:0.25:0.5:0.5"}});
  ASSERT_EQ(r, (Json{{"ok", true}}));
  PictureFacts f = picture_facts(dir / "out" / "cropped.jpg");
  EXPECT_EQ(std::pair(f.width, f.height), std::pair(160LL, 120LL));

  // Past the end: nothing written, a clear error.
  page.clear();
  r = convert({{"input_paths", {clip.string()}},
               {"output_dir", (dir / "out").string()},
               {"container", "png"},
               {"frame_time", "3600"}});
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", "No frame at 3600.000 s in clip.mp4 (past the end?)"}}));
  EXPECT_EQ(completions().size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "out" / "clip.png"));
}

// Each frame its own grey: the one exported is known by its pixels.
void make_numbered_frames(const fs::path& out, const std::vector<std::string>& codec, const std::string& select = "") {
  std::string source = "color=c=black:s=64x48:r=25:d=3,format=yuv420p,geq=lum='2*N':cb=128:cr=128" + select;
  std::vector<std::string> args{"-f", "lavfi", "-i", source};
  args.insert(args.end(), codec.begin(), codec.end());
  test::ffmpeg_generate(out, args);
}

// The frame a player shows at a time, on containers where a seek alone
// misses it: timestamps an hour in, no index (MPEG transport and program
// streams), groups that open on frames shown before their key frame, one
// key frame in all, and frames at a variable rate.
TEST_F(ImageConversionTest, TheFrameShownAtTheTimeOnEveryContainer) {
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    std::string select;
    std::vector<std::pair<double, int>> times;  // time, index of the frame shown
  };
  const std::vector<std::pair<double, int>> steady{{1.02, 25}, {2.5, 62}};
  // clang-format off
  std::vector<Case> cases = {
      {"hour.ts", {"-c:v", "libx264", "-qp", "0", "-g", "25", "-output_ts_offset", "3600"}, "", steady},
      {"one_key.ts", {"-c:v", "libx264", "-qp", "0", "-g", "250"}, "", steady},
      // Groups of 12 whose key and reference frames carry a decoding time
      // only: also a B-frame shown just before a group's key frame (decoded
      // from the group before) and the key frame right after it.
      {"open_gops.mpg", {"-c:v", "mpeg2video", "-q:v", "1", "-g", "12", "-bf", "2", "-f", "vob"}, "",
       {{1.02, 25}, {2.5, 62}, {1.9, 47}, {1.93, 48}}},
      // Every third frame kept: shown from 0, 0.12, 0.24, ... for 0.12 s each.
      {"variable.avi", {"-vsync", "vfr", "-c:v", "mpeg4", "-q:v", "1"}, ",select='not(mod(n\\,3))'",
       {{0.2, 1}, {1.0, 8}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path clip = dir / c.name;
    make_numbered_frames(clip, c.codec, c.select);
    for (const auto& [time, index] : c.times) {
      SCOPED_TRACE(time);
      std::string stem = "at" + std::to_string(static_cast<int>(time * 1000));
      Json r = convert({{"input_paths", {clip.string()}},
                        {"output_dir", (dir / "out").string()},
                        {"output_stem", stem},
                        {"container", "png"},
                        {"frame_time", time}});
      ASSERT_EQ(r, (Json{{"ok", true}}));
      std::string shown = decoded_rgb(dir / "out" / (stem + ".png"));
      ASSERT_FALSE(shown.empty());
      EXPECT_TRUE(shown == decoded_rgb(clip, "select=eq(n\\," + std::to_string(index) + ")"))
          << "not frame " << index << ": grey " << static_cast<int>(static_cast<unsigned char>(shown[0]));
    }
  }
}

TEST_F(ImageConversionTest, HdrFramesAreToneMappedAndStandardOnesAreNot) {
  fs::path hdr = dir / "hdr.mkv", sdr = dir / "sdr.mkv";
  // clang-format off
  // Flat mid-grey code values: read as PQ they are about 92 cd/m2, which
  // the tone curve brings up into the upper half of standard range.
  test::ffmpeg_generate(hdr, {"-f", "lavfi", "-i", "color=c=0x808080:s=320x180:d=1:r=25", "-c:v", "libx265", "-preset", "ultrafast",
                              "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
                              "-colorspace", "bt2020nc", "-x265-params", "log-level=error"});
  // clang-format on
  test::ffmpeg_generate(sdr, {"-f", "lavfi", "-i", "color=c=0x808080:s=320x180:d=1:r=25", "-c:v", "libx264", "-preset",
                              "ultrafast", "-pix_fmt", "yuv420p"});
  reset_hdr_tone_map_memo();
  for (const fs::path& clip : {hdr, sdr}) {
    Json r = convert({{"input_paths", {clip.string()}},
                      {"output_dir", (dir / "out").string()},
                      {"container", "png"},
                      {"frame_time", 0.5}});
    ASSERT_EQ(r, (Json{{"ok", true}})) << clip;
  }
  // Only the HDR source asks the player engine, which is not available here.
  std::vector<std::string> lines = log_lines();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "[Image] HDR source: rendering the frame with the player engine (mpv)..."),
      1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[Image] Player engine unavailable - falling back to ffmpeg tone mapping."),
            1);
  std::vector<std::vector<std::string>> runs = recorded();
  ASSERT_EQ(runs.size(), 2u);
  auto vf_of = [](const std::vector<std::string>& argv) {
    auto vf = std::find(argv.begin(), argv.end(), "-vf");
    return vf == argv.end() ? std::string() : *(vf + 1);
  };
  // The tone mapping comes right after the filter that picks the frame.
  EXPECT_NE(vf_of(runs[0]).find("'," + std::string(kHdrToneMapChain)), std::string::npos) << vf_of(runs[0]);
  EXPECT_EQ(vf_of(runs[1]).find("zscale"), std::string::npos);

  // Measured: the PQ frame's codes read as if they were standard range give
  // mid-grey (128); mapped from PQ light to SDR they land near 162. The
  // standard-range clip keeps its grey.
  int hdr_mapped = mean_grey(dir / "out" / "hdr.png");
  int hdr_raw = mean_grey(hdr);
  int sdr_export = mean_grey(dir / "out" / "sdr.png");
  EXPECT_NEAR(hdr_raw, 128, 3);
  EXPECT_GT(hdr_mapped, 145) << "raw " << hdr_raw;
  EXPECT_LT(hdr_mapped, 200) << "raw " << hdr_raw;
  EXPECT_NEAR(sdr_export, 128, 3);
  // One probe per file version: asked again, the memo answers.
  EXPECT_EQ(hdr_tone_map_memo_size(), 2u);
}

TEST_F(ImageConversionTest, HeicPhotoConvertsToJpeg) {
  fs::path png = dir / "photo.png", heic = dir / "photo.heic";
  make_picture(png, false, "320x240");
  process::RunResult enc = process::run_capture({"heif-enc", "-q", "90", png.string(), "-o", heic.string()});
  ASSERT_EQ(enc.exit_code, 0) << enc.out << enc.err;
  Json r = convert({{"input_paths", {heic.string()}}, {"output_dir", (dir / "out").string()}, {"container", "jpeg"}});
  ASSERT_EQ(r, (Json{{"ok", true}}));
  PictureFacts f = picture_facts(dir / "out" / "photo.jpg");
  EXPECT_EQ(f.codec, "mjpeg");
  EXPECT_EQ(std::pair(f.width, f.height), std::pair(320LL, 240LL));
  EXPECT_NEAR(mean_grey(dir / "out" / "photo.jpg"), mean_grey(png), 8);
  // Auto mode writes a HEIC as PNG; the decoded copy is gone afterwards.
  r = convert({{"input_paths", {heic.string()}}, {"output_dir", (dir / "auto").string()}, {"container", "auto"}});
  ASSERT_EQ(r, (Json{{"ok", true}}));
  EXPECT_TRUE(has_log_line("[Image] Auto: photo.heic -> png"));
  EXPECT_EQ(picture_facts(dir / "auto" / "photo.png").codec, "png");
  EXPECT_EQ(entries(dir / "tmp", "vesk_heif_"), std::vector<fs::path>{});
}

}  // namespace
}  // namespace vesk
