// The probes' readings of ffprobe's answers, with a stand-in ffprobe that
// prints what the case says: frame seek, square pixels, alpha, size, HEIF
// grids, HDR transfers and the HDR memo.
#include "app/image/image_probes.h"

#include <gtest/gtest.h>

#include "app/image/frame_export.h"
#include "app/image/heif_sources.h"
#include "app/image/image_header_size.h"
#include "app/info/probing/hdr_tone_map.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Feeds the image probes a small shell script in ffprobe's place, so each test fixes the exact
// text the prober prints and checks what is read from it. prints() writes the script and its
// answer into `dir` and returns options that point there, while media() supplies an existing file
// to ask about. The script and its answer are shared, so a later prints() also changes what
// options from an earlier call will get. Since the script logs its runs, comparing runs() before
// and after a call shows whether a probe was started or a header or the memo answered instead.
class ProbeTest : public testing::Test {
 protected:
  // A stand-in ffprobe printing `out`, counting its runs in a file.
  FfprobeOptions prints(const std::string& out, const std::string& extra = "") {
    // The answer goes into a file that the script prints with cat, so it needs no shell quoting,
    // even when empty.
    test::write_file(dir / "out.txt", out);
    // `extra` runs after the run is logged and before the answer: a "sleep 5" there delays the
    // output, yet the run still counts.
    test::write_file(dir / "ffprobe", "#!/bin/sh\necho run >> '" + (dir / "runs").string() + "'\n" + extra + "cat '" +
                                          (dir / "out.txt").string() + "'\n");
    // Without the execute bit the script could not be started as a program.
    fs::permissions(dir / "ffprobe", fs::perms::owner_all);
    return FfprobeOptions{(dir / "ffprobe").string(), std::chrono::milliseconds(0)};
  }
  size_t runs() const {
    std::error_code ec;
    // Each run appends "run" and a newline, four bytes, so a log of 12 bytes means 3 runs. Before
    // the first run there is no log, which counts as 0.
    return fs::exists(dir / "runs", ec) ? test::read_file(dir / "runs").size() / 4 : 0;
  }
  fs::path media() const {
    fs::path p = dir / "media.mkv";
    // Written only when absent, so content that a test puts there later survives further calls of
    // media().
    if (!fs::exists(p)) test::write_file(p, "x");
    return p;
  }

  test::TempDir dir;
  // The test's own temporary folder: what is left there is the test's.
  test::TempDir tmp;
  // Must stay below `tmp`, whose path it takes: members are initialised in the order they are
  // declared.
  test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
};

TEST_F(ProbeTest, FrameSeekStartsHalfAFrameEarly) {
  // At 25 frames a second a frame lasts 0.04 s and half of it 0.02 s, so 0.42 becomes 0.400. At
  // 30000/1001 half a frame is about 0.0167 s and 1.0 becomes 0.983. A first rate of 0/0 or an
  // unreadable one leaves the time unshifted, and a result below zero is held at 0.000.
  const std::tuple<const char*, double, std::string> cases[] = {
      {"25/1,25/1\n", 0.42, "0.400"},
      {"25/1,25/1\n", 0.02, "0.000"},
      {"25/1,25/1\n", 0.0, "0.000"},
      {"0/0,25/1\n", 0.42, "0.420"},
      {"30000/1001,30000/1001\n", 1.0, "0.983"},
      {"N/A\n", 0.42, "0.420"},
      {"", 0.42, "0.420"},
      {"25,25\n", -1.0, "0.000"},
  };
  for (const auto& [out, time, seek] : cases) {
    FfprobeOptions probe = prints(out);
    ImageArgs args = {"-y", "-i", media().string(), "-c:v", "png", "o.png"};
    ImageArgs got = with_frame(args, FrameExport{time, std::nullopt, std::nullopt, std::nullopt}, probe);
    // The seek has to stand before "-i", where ffmpeg applies it to the input; after it, it would
    // be an output option.
    EXPECT_EQ(got, (ImageArgs{"-y", "-ss", seek, "-i", media().string(), "-c:v", "png", "o.png"})) << out << time;
  }
  // prints() only writes the script, so calling it inside the comparison below does not raise the
  // count.
  size_t before = runs();
  ImageArgs args = {"-y", "-i", "x", "o"};
  EXPECT_EQ(with_frame(args, FrameExport{}, prints("25/1")), args);
  EXPECT_EQ(runs(), before);  // no frame time: no probe
}

TEST_F(ProbeTest, FrameFiltersGoFirstInOneVf) {
  FfprobeOptions probe = prints("25/1\n");
  // Plain words as filters let the order be read straight from the joined string: HDR, then SAR,
  // then CROP, then the filter already in the arguments.
  FrameExport frame{1.0, "HDR", "SAR", "CROP"};
  ImageArgs with_vf = with_frame({"-y", "-i", "x", "-vf", "BASE", "o"}, frame, probe);
  EXPECT_EQ(with_vf, (ImageArgs{"-y", "-ss", "0.980", "-i", "x", "-vf", "HDR,SAR,CROP,BASE", "o"}));
  ImageArgs without =
      with_frame({"-y", "-i", "x", "-c:v", "mjpeg", "o"}, FrameExport{1.0, std::nullopt, std::nullopt, "CROP"}, probe);
  // With no -vf to extend, a new one goes in just before the output name, and filters that are not
  // set leave no stray comma.
  EXPECT_EQ(without, (ImageArgs{"-y", "-ss", "0.980", "-i", "x", "-c:v", "mjpeg", "-vf", "CROP", "o"}));
}

TEST_F(ProbeTest, PixelShapeAlphaAndSize) {
  // Ratios above and below one both call for the fix, and a further field after the comma is
  // ignored.
  for (const char* sar : {"64:45", "4:3", "32:27", "8:9", "64:45,extra"})
    EXPECT_EQ(non_square_pixel_fix(media(), prints(std::string(sar) + "\n")), kSquarePixelFix) << sar;
  // 1:1 is already square and 0:1 is how ffprobe reports an unknown shape. A negative, incomplete
  // or overlong ratio counts as unreadable and changes nothing.
  for (const char* sar : {"1:1", "0:1", "N/A", "", "-4:3", "4:3:1", "4"})
    EXPECT_EQ(non_square_pixel_fix(media(), prints(std::string(sar) + "\n")), std::nullopt) << sar;
  // pal8 counts as alpha because palette entries can be transparent.
  for (const char* f : {"rgba", "bgra", "argb", "abgr", "yuva420p", "yuva444p10le", "ya8", "ya16le", "gbrap",
                        "gbrap16le", "pal8", "rgba64le"})
    EXPECT_TRUE(image_source_has_alpha(media(), prints(std::string(f) + "\n"))) << f;
  // "gray" contains an "a" and gbrp differs from gbrap by one letter, so looking for that letter
  // alone would not do.
  for (const char* f : {"rgb24", "yuv420p", "yuvj420p", "gray", "gbrp", "bgr24", "rgb48le", ""})
    EXPECT_FALSE(image_source_has_alpha(media(), prints(std::string(f) + "\n"))) << f;
  EXPECT_EQ(image_source_size(media(), prints("1920,1080\n")), (ImageSize{1920, 1080}));
  EXPECT_EQ(image_source_size(media(), prints("1920,1080,7\n")), (ImageSize{1920, 1080}));
  for (const char* out : {"", "1920", "N/A,N/A"}) EXPECT_EQ(image_source_size(media(), prints(out)), std::nullopt);
  // A probe past its limit, or no ffprobe at all: the neutral answers.
  FfprobeOptions slow = prints("rgba\n", "sleep 5\n");
  // The script would print "rgba" after 5 s, so a false answer at a limit of 200 ms shows that
  // late output is not used.
  slow.timeout = std::chrono::milliseconds(200);
  EXPECT_FALSE(image_source_has_alpha(media(), slow));
  FfprobeOptions missing{(dir / "no-ffprobe").string(), std::chrono::milliseconds(0)};
  EXPECT_FALSE(image_source_has_alpha(media(), missing));
  EXPECT_EQ(non_square_pixel_fix(media(), missing), std::nullopt);
}

TEST_F(ProbeTest, PngAndJpegSizesNeedNoProbe) {
  // A PNG IHDR and a JPEG start of frame, nothing else.
  std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x07\x80\0\0\x04\x38", 24);
  // The length 24 is passed because the bytes hold zeros, at which a plain C string would end. The
  // last eight are width and height: 0x0780 is 1920 and 0x0438 is 1080.
  test::write_file(dir / "a.png", png);
  // In a JPEG frame header the height comes before the width: 0x0030 is 48 and 0x0040 is 64, hence
  // 64 by 48 below.
  std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x04\x00\x00\xff\xc0\x00\x0b\x08\x00\x30\x00\x40\x01", 18);
  test::write_file(dir / "b.jpg", jpeg);
  // No such program exists, so the sizes can only come from the file headers.
  FfprobeOptions missing{(dir / "no-ffprobe").string(), std::chrono::milliseconds(0)};
  EXPECT_EQ(image_source_size(dir / "a.png", missing), (ImageSize{1920, 1080}));
  EXPECT_EQ(image_source_size(dir / "b.jpg", missing), (ImageSize{64, 48}));
}

// A chunk of a PNG: its length, type and body, and a CRC that is not checked.
std::string png_chunk(const std::string& type, const std::string& body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  // PNG lengths are big-endian, so a body of 13 bytes gives 00 00 00 0d.
  std::string length{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return length + type + body + std::string(4, '\0');
}

std::string png_of_colour(char colour, bool transparency) {
  // The 13 bytes of an IHDR: 16 by 16 pixels at 8 bits, the colour type, then three zeros for
  // compression, filter and interlace.
  std::string ihdr = std::string("\0\0\0\x10\0\0\0\x10\x08", 9) + colour + std::string(3, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
         (transparency ? png_chunk("tRNS", std::string(6, '\0')) : "") + png_chunk("IDAT", "x");
}

// Where the header settles the alpha, no probe starts and its answer is the
// header's; where it does not, ffprobe's pixel format decides as before.
TEST_F(ProbeTest, AlphaIsReadFromAPngOrJpegHeaderWhereItSettlesIt) {
  // An empty expected value means that the header leaves the question open. A palette counts as
  // alpha even without tRNS, matching the probe's reading of pal8. The cut PNG keeps 24 bytes,
  // which hold the size but end before the colour type at offset 25.
  const std::tuple<const char*, std::string, std::optional<bool>> cases[] = {
      {"grey", png_of_colour(0, false), false},
      {"rgb", png_of_colour(2, false), false},
      {"palette", png_of_colour(3, false), true},
      {"grey and alpha", png_of_colour(4, false), true},
      {"rgba", png_of_colour(6, false), true},
      {"rgba with tRNS", png_of_colour(6, true), true},
      {"grey with tRNS", png_of_colour(0, true), std::nullopt},
      {"rgb with tRNS", png_of_colour(2, true), std::nullopt},
      {"unknown colour type", png_of_colour(5, false), std::nullopt},
      {"jpeg", std::string("\xff\xd8\xff\xe0\x00\x04\x00\x00\xff\xc0\x00\x0b\x08\x00\x30\x00\x40\x01", 18), false},
      {"png cut in its IHDR", png_of_colour(6, false).substr(0, 24), std::nullopt},
      {"neither", "GIF89a", std::nullopt},
  };
  for (const auto& [name, bytes, header] : cases) {
    test::write_file(dir / "picture", bytes);
    EXPECT_EQ(image_header_alpha(dir / "picture"), header) << name;
    // Trying both prober answers shows that a settled header overrides either one, and that an
    // open one follows whichever is given.
    for (bool probe_says_alpha : {false, true}) {
      size_t before = runs();
      bool got = image_source_has_alpha(dir / "picture", prints(probe_says_alpha ? "rgba\n" : "rgb24\n"));
      EXPECT_EQ(got, header.value_or(probe_says_alpha)) << name;
      // A settled header must cost no process, an open one exactly one.
      EXPECT_EQ(runs(), before + (header ? 0 : 1)) << name;
    }
  }
  EXPECT_EQ(image_header_alpha(dir / "missing.png"), std::nullopt);
}

TEST_F(ProbeTest, HeifGridsAreFoundByTheirGroupType) {
  // The capital extension checks that the name is matched without regard to case.
  test::write_file(dir / "a.HEIC", "x");
  test::write_file(dir / "a.jpg", "x");
  for (const char* out : {"Tile Grid\n", "TileGrid\n", "tile grid\n"})
    EXPECT_TRUE(is_heif_tile_grid(dir / "a.HEIC", prints(out))) << out;
  EXPECT_FALSE(is_heif_tile_grid(dir / "a.HEIC", prints("")));
  size_t before = runs();
  // The script would confirm a grid, so the refusal can only come from the file name.
  EXPECT_FALSE(is_heif_tile_grid(dir / "a.jpg", prints("TileGrid\n")));
  EXPECT_EQ(runs(), before);  // other names are never probed
}

TEST_F(ProbeTest, AFailedGridRenderLeavesNoFile) {
  test::write_file(dir / "ffmpeg", "#!/bin/sh\nexit 0\n");  // exits 0 and writes nothing
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  // An exit code of 0 is not enough for success: without a picture written there is no result.
  EXPECT_EQ(render_heif_grid(media(), (dir / "ffmpeg").string()), std::nullopt);
  for (const auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_NE(e.path().filename().string().rfind("vesk_heif_", 0), 0u) << e.path();
}

TEST_F(ProbeTest, HdrTransfersAndTheirMemo) {
  // The memo outlives a single test, so entries left by others would upset the counts.
  reset_hdr_tone_map_memo();
  for (const char* out : {"smpte2084\nbt2020\n", "ARIB-STD-B67\nbt2020\n"})
    EXPECT_EQ(hdr_tone_map_chain(media(), prints(out)), kHdrToneMapChain) << out;
  // The first line, the transfer, decides: bt2020 on the second does not make a picture HDR.
  for (const char* out : {"bt709\nbt2020\n", "unknown\nbt2020\n", ""})
    EXPECT_EQ(hdr_tone_map_chain(media(), prints(out)), std::nullopt) << out;
  EXPECT_EQ(hdr_tone_map_chain(dir / "missing.mkv", prints("smpte2084")), std::nullopt);

  FfprobeOptions probe = prints("smpte2084\n");
  size_t before = runs();
  EXPECT_EQ(hdr_tone_map_chain_cached(media(), probe), kHdrToneMapChain);
  EXPECT_EQ(hdr_tone_map_chain_cached(media(), probe), kHdrToneMapChain);
  // Two calls, one run: the second answer came from the memo.
  EXPECT_EQ(runs(), before + 1);
  // A file rewritten gets a new key and is probed again.
  test::write_file(media(), "longer content");
  EXPECT_EQ(hdr_tone_map_chain_cached(media(), probe), kHdrToneMapChain);
  EXPECT_EQ(runs(), before + 2);
  // More than 64 entries: the memo is emptied before the next store.
  reset_hdr_tone_map_memo();
  FfprobeOptions sdr = prints("bt709\n");
  for (int i = 0; i < 65; ++i) {
    fs::path p = dir / ("f" + std::to_string(i));
    test::write_file(p, "x");
    hdr_tone_map_chain_cached(p, sdr);
  }
  // The 65th store found 64 entries, which is not yet over the limit, so nothing was dropped.
  // Files without HDR are remembered too, or the count would stay at 0.
  EXPECT_EQ(hdr_tone_map_memo_size(), 65u);
  test::write_file(dir / "f65", "x");
  hdr_tone_map_chain_cached(dir / "f65", sdr);
  // The 66th store found 65 entries, so the memo was emptied first and holds only the new one.
  EXPECT_EQ(hdr_tone_map_memo_size(), 1u);
  EXPECT_EQ(hdr_tone_map_chain_cached(std::nullopt, sdr), std::nullopt);
}

}  // namespace
}  // namespace vesk
