// A tiled HEIC (two tiles, red and blue, joined under a grid item) made at
// test time with heif-enc and converted by the product: the whole picture
// comes out, whichever road reads it. Debian's ffmpeg 5.1 reads no HEIC and
// its ffprobe lists no stream groups, so there the photo is decoded by
// heif-convert; the grid render that a newer ffmpeg does is taken with a
// stand-in ffmpeg that reads HEIF through heif-convert.
#include <sys/stat.h>

#include "app/image/heif_sources.h"
#include "tests/image/image_test_support.h"
#include "tests/support/heif_grid.h"
#include "tests/support/open_files.h"

namespace vesk {
namespace {

class HeifGridE2E : public ImageConversionTest {
 protected:
  HeifGridE2E() {
    fs::create_directories(dir / "src");
    test::make_heif_grid(heic);
  }
  // The RGB of one pixel of a picture's first frame.
  static std::string pixel(const fs::path& picture, int x, int y) {
    process::RunResult r = process::run_capture({"ffmpeg", "-v", "error", "-i", picture.string(), "-frames:v", "1",
                                                 "-vf", "crop=1:1:" + std::to_string(x) + ":" + std::to_string(y),
                                                 "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    return r.out;
  }
  static bool near(const std::string& rgb, int r, int g, int b) {
    if (rgb.size() != 3) return false;
    auto close = [](char got, int want) { return std::abs(static_cast<unsigned char>(got) - want) < 40; };
    return close(rgb[0], r) && close(rgb[1], g) && close(rgb[2], b);
  }
  void expect_whole_grid(const fs::path& png) {
    PictureFacts f = picture_facts(png);
    EXPECT_EQ(std::pair(f.width, f.height), std::pair(128LL, 64LL)) << "one tile alone is 64x64";
    EXPECT_TRUE(near(pixel(png, 16, 32), 255, 0, 0)) << "left tile";
    EXPECT_TRUE(near(pixel(png, 112, 32), 0, 0, 255)) << "right tile";
  }
  void write_tool(const std::string& name, const std::string& script) {
    fs::create_directories(dir / "bin");
    test::write_file(dir / "bin" / name, "#!/bin/sh\n" + script);
    ::chmod((dir / "bin" / name).c_str(), 0755);
  }
  Json to_png() {
    return convert({{"input_paths", {heic.string()}}, {"output_dir", (dir / "out").string()}, {"container", "png"}});
  }

  fs::path heic = dir / "src" / "photo.heic";
};

TEST_F(HeifGridE2E, TheFileIsATwoTileGrid) {
  process::RunResult info = process::run_capture({"heif-info", heic.string()});
  ASSERT_EQ(info.exit_code, 0) << info.out << info.err;
  // The primary picture is the grid item, twice a tile's width.
  EXPECT_NE(info.out.find("image: 128x64 (id=1), primary"), std::string::npos) << info.out;
  process::RunResult decoded = process::run_capture({"heif-convert", heic.string(), (dir / "whole.png").string()});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.out << decoded.err;
  expect_whole_grid(dir / "whole.png");
}

TEST_F(HeifGridE2E, ATiledHeicIsConvertedWhole) {
  ASSERT_EQ(to_png(), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  expect_whole_grid(dir / "out" / "photo.png");
  EXPECT_EQ(entries(dir / "tmp", "vesk_heif_"), std::vector<fs::path>{});
}

// An ffprobe that lists the tile grid and an ffmpeg that reads HEIF, as
// ffmpeg 7 does: the grid is rendered once into its PNG, that PNG is what the
// conversion reads, and it is gone at the end.
TEST_F(HeifGridE2E, AGridIsRenderedOnceWholeWhereFfmpegReadsHeif) {
  write_tool("ffprobe", "case \"$*\" in *stream_group=type*) echo 'Tile Grid'; exit 0;; esac\nexec ffprobe \"$@\"\n");
  // The grid render's arguments: -v error -y -i <source> ... <png>.
  write_tool("ffmpeg", "case \"$5\" in *.heic) exec heif-convert \"$5\" \"${12}\";; esac\nexec ffmpeg \"$@\"\n");
  tools.ffmpeg = (dir / "bin" / "ffmpeg").string();
  tools.probe.program = (dir / "bin" / "ffprobe").string();
  ASSERT_TRUE(is_heif_tile_grid(heic, tools.probe));

  ASSERT_EQ(to_png(), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  expect_whole_grid(dir / "out" / "photo.png");
  std::vector<std::vector<std::string>> runs = recorded();
  ASSERT_FALSE(runs.empty());
  const std::vector<std::string>& last = runs.back();
  auto input = std::find(last.begin(), last.end(), "-i");
  ASSERT_NE(input, last.end());
  const fs::path read = *(input + 1);
  EXPECT_EQ(read.parent_path(), dir / "tmp");
  EXPECT_EQ(read.filename().string().rfind("vesk_heif_", 0), 0u) << read;
  EXPECT_EQ(entries(dir / "tmp", "vesk_heif_"), std::vector<fs::path>{});
  EXPECT_EQ(test::open_files_under(dir / "tmp"), std::vector<fs::path>{});  // nor held open
}

}  // namespace
}  // namespace vesk
