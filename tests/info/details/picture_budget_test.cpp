/*
 * Feeds hand-built picture files to the header reader, and hand-made headers to the rules that
 * decide where a picture is decoded. Encoded bytes go through header_of, which yields size, codec,
 * output layout and memory per pixel. The budget tests start from picture(), so they can state
 * exact byte counts without building a file. Width × height × bytes per pixel then gives a place
 * (in the process, in a child, or nowhere) and the options a child decoder gets. The last test
 * checks the turn that keeps large decodes from running side by side.
 */
#include "app/info/details/picture_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/info/images/picture_header.h"
#include "tests/support/image_builders.h"

namespace vesk {
namespace {

using namespace vesk::test;

std::optional<PictureHeader> header_of(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data);
  return picture_header_of(prefix);
}

// The file ends right after IHDR with no pixel data, so a test that passes shows the header alone
// was enough. The three zeros are compression, filter and interlace.
std::string png(uint32_t w, uint32_t h, int depth, int colour) {
  return kPngSignature + png_chunk("IHDR", be32(w) + be32(h) + bytes({depth, colour, 0, 0, 0})) + png_chunk("IEND", "");
}
// The frame header stores height before width, hence the swapped order. Each sampling byte holds
// the horizontal factor in its high half and the vertical one in its low half: 0x22 beside two
// 0x11 means each chroma plane has half the width and half the height, which is 4:2:0.
std::string jpeg(int marker, int precision, int w, int h, const std::vector<int>& sampling) {
  std::string sof = bytes({precision}) + be16(h) + be16(w) + bytes({int(sampling.size())});
  for (size_t i = 0; i < sampling.size(); ++i) sof += bytes({int(i) + 1, sampling[i], 0});
  return bytes({0xFF, 0xD8}) + jpeg_segment(0xE0, jfif_body(1, 72, 72)) + jpeg_segment(marker, sof) +
         jpeg_segment(0xDA, bytes({1, 1, 0, 0, 63, 0}));
}
// A key frame: bit 0 of the first byte is clear, 9d 01 2a is the start code, and both sizes follow
// in little-endian order.
std::string vp8(int w, int h) {
  return webp_file(riff_chunk("VP8 ", bytes({0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a}) + le16(w) + le16(h) + "x"));
}
// Width and height are each stored minus one in 14 bits, so 16000 is written as 15999 and still
// fits below 16384. Bit 28 declares alpha, which the lossless row expects to see.
std::string vp8l(int w, int h) {
  uint32_t bits = uint32_t(w - 1) | (uint32_t(h - 1) << 14) | (1u << 28);
  return webp_file(riff_chunk("VP8L", bytes({0x2F}) + le32(bits)));
}
// The canvas size is stored minus one in 24 bits. In flags, 0x10 announces alpha and 0x02 an
// animation; the image chunks come after in `then`.
std::string vp8x(int w, int h, int flags, const std::string& then) {
  return webp_file(riff_chunk("VP8X", bytes({flags, 0, 0, 0}) + le24(w - 1) + le24(h - 1)) + then);
}

struct Layout {
  const char* name;
  std::string data;
  const char* codec;
  std::int64_t width, height;
  const char* pix_fmt;
  // Bytes per pixel averaged over the planes: 4:2:0 costs 1 + 1/4 + 1/4 = 1.5, and an alpha plane
  // makes it 2.5. The second value is nonzero for the progressive JPEG alone: its coefficients are
  // held for the whole picture, 3 samples × 2 bytes = 6.
  double frame_bytes, coefficient_bytes;
  bool alpha;
};

// What each header declares, and the decoder's output layout it implies.
TEST(PictureHeader, EachFormatDeclaresItsSizeAndLayout) {
  TiffBuilder tiff(true);
  tiff.set_first_ifd(tiff.add_ifd(
      {tiff.longs(256, {4000}), tiff.longs(257, {3000}), tiff.shorts(258, {16, 16, 16}), tiff.shorts(277, {3})}));
  // The raw directory is added first because the preview's tag 330 needs its offset. The preview
  // is the file's first directory, so a reader that stopped there would report 256 x 171 instead
  // of 6000 x 4000.
  TiffBuilder dng(false);
  uint32_t raw =
      dng.add_ifd({dng.longs(256, {6000}), dng.longs(257, {4000}), dng.shorts(258, {16}), dng.shorts(277, {1})});
  dng.set_first_ifd(dng.add_ifd({dng.longs(256, {256}), dng.longs(257, {171}), dng.shorts(258, {8, 8, 8}),
                                 dng.shorts(277, {3}), dng.longs(330, {raw})}));
  // A negative height marks rows stored from the top down; the reader must report 600, not -600.
  // The 54 is the 14-byte file header plus the 40-byte info header, which the 24 zeros complete.
  std::string bmp = "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(800) + le32(uint32_t(-600)) + le16(1) +
                    le16(24) + std::string(24, '\0');
  // clang-format off
  std::vector<Layout> cases = {
      {"png rgba 16", png(16000, 16000, 16, 6), "png", 16000, 16000, "rgba64be", 8, 0, true},
      {"png rgb 8", png(640, 480, 8, 2), "png", 640, 480, "rgb24", 3, 0, false},
      {"png grey 1", png(100, 50, 1, 0), "png", 100, 50, "monob", 1, 0, false},
      {"png grey 4", png(100, 50, 4, 0), "png", 100, 50, "gray", 1, 0, false},
      {"png palette", png(100, 50, 2, 3), "png", 100, 50, "pal8", 1, 0, false},
      {"png grey alpha 16", png(100, 50, 16, 4), "png", 100, 50, "ya16be", 4, 0, true},
      {"jpeg 4:2:0", jpeg(0xC0, 8, 16000, 16000, {0x22, 0x11, 0x11}), "mjpeg", 16000, 16000, "yuvj420p", 1.5, 0, false},
      {"jpeg 4:2:2", jpeg(0xC1, 8, 64, 32, {0x21, 0x11, 0x11}), "mjpeg", 64, 32, "yuvj422p", 2, 0, false},
      {"jpeg 4:4:4 progressive", jpeg(0xC2, 8, 64, 32, {0x11, 0x11, 0x11}), "mjpeg", 64, 32, "yuvj444p", 3, 6, false},
      {"jpeg grey", jpeg(0xC0, 8, 64, 32, {0x11}), "mjpeg", 64, 32, "gray", 1, 0, false},
      {"jpeg 12-bit grey", jpeg(0xC1, 12, 64, 32, {0x11}), "mjpeg", 64, 32, "gray16le", 2, 0, false},
      {"webp lossy", vp8(1920, 1080), "webp", 1920, 1080, "yuv420p", 1.5, 0, false},
      {"webp lossless", vp8l(16000, 16000), "webp", 16000, 16000, "argb", 4, 0, true},
      {"webp extended alpha", vp8x(300, 200, 0x10, riff_chunk("ALPH", "a") +
           riff_chunk("VP8 ", bytes({0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a}) + le16(300) + le16(200))),
       "webp", 300, 200, "yuva420p", 2.5, 0, true},
      {"webp animation canvas", vp8x(5000, 4000, 0x02, riff_chunk("ANIM", std::string(6, '\0')) +
           riff_chunk("ANMF", std::string(16, '\0'))), "webp", 5000, 4000, "argb", 4, 0, false},
      {"gif screen", "GIF89a" + le16(20000) + le16(100) + bytes({0, 0, 0}), "gif", 20000, 100, "bgra", 4, 0, false},
      {"bmp top-down", bmp, "bmp", 800, 600, "bgr24", 3, 0, false},
      {"tiff rgb 16", tiff.data(), "tiff", 4000, 3000, "rgb48le", 6, 0, false},
      {"dng raw behind its preview", dng.data(), "tiff", 6000, 4000, "gray16le", 2, 0, false},
  };
  // clang-format on
  for (const Layout& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PictureHeader> h = header_of(c.data);
    // Must stop here on failure, since the checks below dereference h.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->codec, c.codec);
    EXPECT_EQ(h->width, c.width);
    EXPECT_EQ(h->height, c.height);
    EXPECT_EQ(h->pix_fmt, c.pix_fmt);
    EXPECT_DOUBLE_EQ(h->frame_bytes_per_pixel, c.frame_bytes);
    EXPECT_DOUBLE_EQ(h->coefficient_bytes_per_pixel, c.coefficient_bytes);
    EXPECT_EQ(h->alpha, c.alpha);
  }
}

TEST(PictureHeader, NoSizeNoHeader) {
  // Each input lacks a usable size or layout in its own way: no known signature, a zero width,
  // colour type 5 (which PNG does not define), an IHDR of 5 bytes instead of 13, a JPEG of 0 x 0,
  // a JPEG whose scan starts before any frame header, a GIF cut after its signature, and a WebP
  // without an image chunk.
  for (const std::string& data : {std::string("not a picture at all"), png(0, 100, 8, 2), png(100, 100, 8, 5),
                                  kPngSignature + png_chunk("IHDR", "short"), jpeg(0xC0, 8, 0, 0, {0x11}),
                                  bytes({0xFF, 0xD8}) + jpeg_segment(0xDA, bytes({0})), std::string("GIF89a"),
                                  webp_file(riff_chunk("JUNK", "xx"))}) {
    EXPECT_FALSE(header_of(data)) << data;
  }
}

PictureHeader picture(const char* codec, std::int64_t w, std::int64_t h, double bytes_per_pixel, double coeff = 0) {
  PictureHeader p;
  p.codec = codec;
  p.width = w;
  p.height = h;
  p.frame_bytes_per_pixel = bytes_per_pixel;
  p.coefficient_bytes_per_pixel = coeff;
  return p;
}

// The decoder's memory decides where a picture is decoded, the options of a
// child keep it there, and a JPEG too large whole is decoded at a smaller scale.
TEST(PictureBudget, PlaceAndChildOptionsFollowTheDecodersMemory) {
  // The limits are inclusive. 4096 × 4096 × 4 is exactly 64 MiB and stays in the process; 8192 ×
  // 4096 × 4 is exactly 128 MiB and still fits a child. The place is judged at full size, so a
  // JPEG can be Nowhere and yet have options: 16000 × 16000 × 1.5 is 384 MB, but half scale needs
  // a quarter of that, 96 MB.
  struct Case {
    const char* name;
    PictureHeader p;
    PictureDecodePlace place;
    // For a picture decoded whole, -max_pixels is the child's 128 MiB divided by the bytes per
    // pixel, rounded down: 4 gives 33554432, 4.0000001 gives 33554431. With -lowres it is the full
    // pixel count, 256000000 for 16000 x 16000, not the reduced one.
    std::vector<std::string> options;
  };
  // clang-format off
  std::vector<Case> cases = {
      {"24 MP photo", picture("mjpeg", 6000, 4000, 1.5), PictureDecodePlace::InProcess, {}},
      {"just in the program's budget", picture("png", 4096, 4096, 4), PictureDecodePlace::InProcess, {}},
      {"one byte over it", picture("png", 4096, 4096, 4.0000001), PictureDecodePlace::Child, {"-max_pixels", "33554431"}},
      {"a child's budget", picture("png", 8192, 4096, 4), PictureDecodePlace::Child, {"-max_pixels", "33554432"}},
      {"16000 x 16000 RGBA 16-bit", picture("png", 16000, 16000, 8), PictureDecodePlace::Nowhere, {}},
      {"16000 x 16000 JPEG at half", picture("mjpeg", 16000, 16000, 1.5), PictureDecodePlace::Nowhere,
       {"-lowres", "1", "-max_pixels", "256000000"}},
      {"60000 x 60000 JPEG at an eighth", picture("mjpeg", 60000, 60000, 1.5), PictureDecodePlace::Nowhere,
       {"-lowres", "3", "-max_pixels", "3600000000"}},
      {"progressive coefficients stay whole", picture("mjpeg", 16000, 16000, 1.5, 3), PictureDecodePlace::Nowhere, {}},
      {"a WebP is never reduced", picture("webp", 16000, 16000, 4), PictureDecodePlace::Nowhere, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_decode_place(c.p), c.place);
    std::vector<std::string> options = child_picture_decoder_options(c.p);
    // In-process rows leave their options empty as a filler, not as an expectation, so they are
    // not compared.
    if (c.place == PictureDecodePlace::InProcess) continue;
    EXPECT_EQ(options, c.options);
    // Empty options for a picture outside the process mean that no child can decode it either.
    EXPECT_EQ(picture_decodable_by_child(c.p), !c.options.empty());
  }
}

// A reduced JPEG is reduced further while it keeps the width its use needs.
TEST(PictureBudget, AReducedJpegKeepsTheWidthItsUseNeeds) {
  // At this size half scale is the least reduction that fits, and the second argument allows more.
  // An eighth gives 2000 pixels, enough for 320; 4000 needs a quarter, which is exactly 4000; 4096
  // is more than that, so it stays at half.
  PictureHeader jpeg = picture("mjpeg", 16000, 16000, 1.5);
  EXPECT_EQ(child_picture_decoder_options(jpeg, 320)[1], "3");
  EXPECT_EQ(child_picture_decoder_options(jpeg, 4000)[1], "2");
  EXPECT_EQ(child_picture_decoder_options(jpeg, 4096)[1], "1");
  // 6000 × 8000 × 1.5 is 72 MB, too much for the process but within a child's budget. It is
  // decoded whole, however small the width asked for.
  EXPECT_EQ(child_picture_decoder_options(picture("mjpeg", 6000, 8000, 1.5), 320)[0], "-max_pixels");
}

TEST(PictureBudget, TheSentenceNamesTheSizeAndTheMemory) {
  // 256,000,000 pixels × 8 bytes is 2,048,000,000 bytes; divided by 2^30 that is 1.907, shown as
  // 1.91.
  EXPECT_EQ(too_large_picture_text(picture("png", 16000, 16000, 8)),
            "This picture is too large to decode: 16000 \u00D7 16000 pixels would take 1.91 GiB of memory.");
}

TEST(PictureBudget, InsertsOptionsBeforeTheInput) {
  std::vector<std::string> argv{"ffmpeg", "-ss", "1.0", "-i", "/a.png", "out.jpg"};
  // ffmpeg applies an option to the next file named, so these must stand before -i; after the
  // input they would belong to out.jpg.
  insert_decoder_options(argv, {"-max_pixels", "9"});
  EXPECT_EQ(argv, (std::vector<std::string>{"ffmpeg", "-ss", "1.0", "-max_pixels", "9", "-i", "/a.png", "out.jpg"}));
}

// Large decodes take turns across the whole program; a wait that ends
// first holds nothing.
TEST(LargePictureTurn, OneHolderAtATime) {
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      LargePictureTurn turn;
      ASSERT_TRUE(turn.held());
      most = std::max(most.load(), ++inside);
      // Holding the turn for a while gives the other threads time to overlap if the turn did not
      // keep them out.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --inside;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  // Each turn ended with its thread's lambda, so after the joins no holder may be left.
  EXPECT_EQ(LargePictureTurn::holders(), 0);
  LargePictureTurn first;
  {
    // Gives up after 20 ms because `first` still holds the turn. The inner scope destroys `second`
    // before the count is read: a turn that was not obtained must not release the one held by
    // `first`.
    LargePictureTurn second(std::chrono::milliseconds(20));
    EXPECT_FALSE(second.held());
  }
  EXPECT_EQ(LargePictureTurn::holders(), 1);
}

}  // namespace
}  // namespace vesk
