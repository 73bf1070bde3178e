/*
 * Checks how a file's own bytes and ffprobe's data are combined into the technical summary of an
 * image: colour mode, compression, density, colour profile and, for animations, loop and delay.
 * Each test builds a tiny file or a frame object and passes it through the fixture's summary(),
 * whose defaults leave out whatever the test does not supply. Many cases pin down precedence, such
 * as a header's density over the frame's tags or an embedded profile over the Exif colour space.
 * The images hold just enough structure for their headers to be read and could not be decoded.
 */
#include "app/info/images/image_technical.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

class ImageTechnical : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& data) {
    write_file(dir_ / name, data);
    return dir_ / name;
  }
  Json summary(const std::string& codec, const std::filesystem::path& path = {}, const Json& frame = nullptr,
               const Json& profile = nullptr, const std::string& pix_fmt = "",
               const std::optional<WebpInfo>& webp = std::nullopt, const std::optional<GifInfo>& gif = std::nullopt) {
    // Without a path the summary gets the name of a file that no test creates, so the result rests
    // on the other arguments alone. The directory is a plain member, and gtest builds a new
    // fixture for each test, so nothing carries over.
    return media_info_image_technical(path.empty() ? dir_ / "none" : path, codec, pix_fmt, profile, frame, webp, gif);
  }
  TempDir dir_;
};

const std::string kSoi = bytes({0xFF, 0xD8});
// A scan header for one component covering coefficients 0 to 63. It closes the header part of each
// JPEG built here, so the segments under test have to come before it.
const std::string kSos = jpeg_segment(0xDA, bytes({1, 1, 0, 0, 63, 0}));
const std::string kProfile = icc_profile({{"desc", icc_desc("Display P3")}});

// The body is one zero byte, for 8-bit steps in table 0, followed by 64 equal steps. The value
// must fit in a byte; 1 is the finest step and is expected to read as quality 100.
std::string dqt_flat(int value) { return jpeg_segment(0xDB, bytes({0}) + std::string(64, char(value))); }

// The GIF codec decides before the pixel format, so rgb24 still counts as a palette there. "PAL8"
// shows that case is ignored, and grey with alpha counts as grey. Formats outside the known
// families give no mode instead of a guess.
TEST(ColorMode, PixelFormatsAndCodecs) {
  // clang-format off
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"rgb24", "gif", "Indexed (palette)"}, {"PAL8", "png", "Indexed (palette)"}, {"ya8", "png", "Grayscale"},
      {"gray16be", "png", "Grayscale"},      {"yuvj420p", "mjpeg", "YCbCr"},       {"nv12", "hevc", "YCbCr"},
      {"p010le", "hevc", "YCbCr"},           {"rgba", "png", "RGB"},               {"bgr0", "bmp", "RGB"},
      {"gbrp", "av1", "RGB"},                {"x2rgb10le", "hevc", "RGB"},         {"cmyk", "tiff", "CMYK"},
      {"monob", "png", std::nullopt},        {"vuyx", "hevc", std::nullopt},       {"bayer_rggb8", "tiff", std::nullopt},
      {"", "png", std::nullopt},
  };
  // clang-format on
  for (const auto& [pix_fmt, codec, mode] : cases) EXPECT_EQ(media_info_color_mode(pix_fmt, codec), mode) << pix_fmt;
}

TEST_F(ImageTechnical, JpegCompressionProfileAndDensity) {
  auto jpeg =
      file("a.jpg", kSoi + jpeg_segment(0xE0, jfif_body(1, 300, 300)) + dqt_flat(1) +
                        jpeg_segment(0xE2, icc_chunk_body(1, 1, kProfile)) + jpeg_segment(0xC2, sof_body(3)) + kSos);
  EXPECT_EQ(summary("mjpeg", jpeg, nullptr, "Progressive", "yuvj420p"),
            (Json{{"colorMode", "YCbCr"},
                  {"compression", "Lossy \u00B7 Progressive \u00B7 quality ~100"},
                  {"dpi", "300 dpi"},
                  {"colorProfile", "Display P3"}}));
  // Marker 0xC3 is the lossless process. The four components in the header outweigh the pixel
  // format, which says YUV, and a profile that is present but has no readable name is reported as
  // "Embedded".
  auto lossless =
      file("b.jpg", kSoi + jpeg_segment(0xC3, sof_body(4)) + jpeg_segment(0xE2, icc_chunk_body(1, 1, "x")) + kSos);
  Json b = summary("mjpeg", lossless, nullptr, nullptr, "yuv444p");
  EXPECT_EQ(b["compression"], "Lossless");
  EXPECT_EQ(b["colorMode"], "CMYK");
  EXPECT_EQ(b["colorProfile"], "Embedded");
  // Without a record the profile names the process; "Lossless" never follows "Lossy".
  EXPECT_EQ(summary("mjpeg", {}, nullptr, "Baseline")["compression"], "Lossy \u00B7 Baseline");
  EXPECT_EQ(summary("mjpeg", {}, nullptr, "Lossless")["compression"], "Lossy");
}

TEST_F(ImageTechnical, PngProfileOrder) {
  auto deflated = [](const std::string& data) {
    // compress() uses `size` both ways: it takes the room available and hands back the length
    // written. compressBound gives enough room for the worst case, and the resize afterwards drops
    // the unused tail.
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             uLong(data.size()));
    out.resize(size);
    return out;
  };
  auto png = [&](const std::string& name, const std::string& chunks) {
    return file(name, kPngSignature + ihdr(1) + chunks + png_chunk("IDAT", "x"));
  };
  // An iCCP chunk holds the name, a NUL, the compression method 0 and the deflated profile.
  auto iccp = [&](const std::string& name, const std::string& profile) {
    return png_chunk("iCCP", name + std::string(1, '\0') + bytes({0}) + deflated(profile));
  };
  // 3780 pixels per metre is 96.012 dpi, shown as 96; the final byte 1 says that the unit is the
  // metre. The profile's own description wins over the chunk's name.
  Json a = summary(
      "png", png("a.png", iccp("Chunk name", kProfile) + png_chunk("pHYs", be32(3780) + be32(3780) + bytes({1}))));
  EXPECT_EQ(a["colorProfile"], "Display P3");
  EXPECT_EQ(a["compression"], "Lossless \u00B7 Interlaced");
  EXPECT_EQ(a["dpi"], "96 dpi");
  EXPECT_EQ(summary("png", png("b.png", iccp("Chunk name", "no profile")))["colorProfile"], "Chunk name");
  // The length is given because the literal contains NULs and would otherwise end at once. The
  // name is empty and the data does not inflate, so no profile is reported, while the next case
  // inflates and becomes "Embedded".
  EXPECT_EQ(summary("png", png("c.png", png_chunk("iCCP", std::string("\0\0corrupt", 9))))["colorProfile"], nullptr);
  EXPECT_EQ(summary("png", png("e.png", png_chunk("iCCP", std::string(1, '\0') + bytes({0}) +
                                                              deflated("bytes"))))["colorProfile"],
            "Embedded");
  EXPECT_EQ(summary("png", png("f.png", png_chunk("sRGB", bytes({0}))))["colorProfile"], "sRGB");
}

TEST_F(ImageTechnical, TiffCompressionCodes) {
  // The codes arrive as text, so blanks around a number are accepted. A missing tag means
  // uncompressed, but an empty, unknown or non-numeric one gives null.
  const std::pair<Json, Json> cases[] = {
      {Json::object(), "Uncompressed"},
      {{{"Compression", "7"}}, "Lossy \u00B7 JPEG"},
      {{{"Compression", "32946"}}, "Lossless \u00B7 Deflate"},
      {{{"Compression", "50001"}}, "WebP"},
      {{{"Compression", " 5 "}}, "Lossless \u00B7 LZW"},
      {{{"Compression", "9"}}, nullptr},
      {{{"Compression", ""}}, nullptr},
      {{{"Compression", "deflate"}}, nullptr},
  };
  for (const auto& [tags, compression] : cases)
    EXPECT_EQ(summary("tiff", {}, Json{{"tags", tags}})["compression"], compression) << tags.dump();
}

TEST_F(ImageTechnical, OtherCodecs) {
  // Comparing the whole object shows that density and profile stay present as null, while loop and
  // delay are left out when there is no animation record.
  EXPECT_EQ(summary("gif"), (Json{{"colorMode", "Indexed (palette)"},
                                  {"compression", "Lossless \u00B7 LZW"},
                                  {"dpi", nullptr},
                                  {"colorProfile", nullptr}}));
  EXPECT_EQ(summary("hevc")["compression"], "Lossy");
  EXPECT_EQ(summary("av1")["compression"], "Lossy");
  EXPECT_EQ(summary("jpeg2000")["compression"], nullptr);
  // WebP can be either kind, so without a record the answer is null. A record counts as lossy
  // unless it says lossless, as the default one below shows.
  EXPECT_EQ(summary("webp")["compression"], nullptr);
  WebpInfo lossless;
  lossless.lossless = true;
  lossless.icc = kProfile;
  Json webp = summary("webp", {}, nullptr, nullptr, "", lossless);
  EXPECT_EQ(webp["compression"], "Lossless");
  EXPECT_EQ(webp["colorProfile"], "Display P3");
  EXPECT_EQ(summary("webp", {}, nullptr, nullptr, "", WebpInfo{})["compression"], "Lossy");
  // The compression field lies at offset 30, after "BM" and 28 zero bytes. The image size and the
  // two densities follow, and eight more zeros complete the 54-byte header. 2835 and 3780 pixels
  // per metre give 72 and 96 dpi.
  auto bmp =
      file("a.bmp", "BM" + std::string(28, '\0') + le32(1) + le32(0) + le32(2835) + le32(3780) + std::string(8, '\0'));
  Json b = summary("bmp", bmp);
  EXPECT_EQ(b["compression"], "Lossless \u00B7 RLE");
  EXPECT_EQ(b["dpi"], "72 \u00D7 96 dpi");
}

TEST_F(ImageTechnical, ResolutionFromTheFrameTags) {
  // Unit 3 is the centimetre: 28.35 * 2.54 is 72.009. A zero vertical value falls back to the
  // horizontal one, while unit 1, which means no unit, gives null. So do a zero, a missing
  // horizontal value and 1e999, which is too large for a double.
  const std::pair<Json, Json> cases[] = {
      {{{"XResolution", "72"}}, "72 dpi"},
      {{{"XResolution", "28.35"}, {"ResolutionUnit", "3"}}, "72 dpi"},
      {{{"XResolution", "72:1"}, {"YResolution", "144:1"}, {"ResolutionUnit", " 2 "}}, "72 \u00D7 144 dpi"},
      {{{"XResolution", "72"}, {"YResolution", "0"}}, "72 dpi"},
      {{{"XResolution", "72"}, {"ResolutionUnit", "1"}}, nullptr},
      {{{"XResolution", "0"}}, nullptr},
      {{{"XResolution", "1e999"}}, nullptr},
      {{{"YResolution", "72"}}, nullptr},
  };
  for (const auto& [tags, dpi] : cases) EXPECT_EQ(summary("tiff", {}, Json{{"tags", tags}})["dpi"], dpi) << tags.dump();
  // A density from the file's own header wins.
  auto jpeg = file("d.jpg", kSoi + jpeg_segment(0xE0, jfif_body(1, 96, 96)) + kSos);
  EXPECT_EQ(summary("mjpeg", jpeg, Json{{"tags", {{"XResolution", "300:1"}}}})["dpi"], "96 dpi");
}

TEST_F(ImageTechnical, ProfileFallbacksFromTheFrame) {
  // The second, empty entry shows that side data without a type is tolerated.
  Json side = {{"side_data_list", {{{"side_data_type", "ICC profile"}}, Json::object()}}};
  EXPECT_EQ(summary("hevc", {}, side)["colorProfile"], "Embedded");
  EXPECT_EQ(summary("tiff", {}, Json{{"tags", {{"ExifIFD/ColorSpace", " 1 "}}}})["colorProfile"], "sRGB");
  EXPECT_EQ(summary("tiff", {}, Json{{"tags", {{"ColorSpace", "1"}}}})["colorProfile"], "sRGB");  // ffprobe 5.1 naming
  EXPECT_EQ(summary("tiff", {}, Json{{"tags", {{"ExifIFD/ColorSpace", "65535"}}}})["colorProfile"], nullptr);
  WebpInfo named;
  named.icc = kProfile;
  EXPECT_EQ(summary("webp", {}, Json{{"tags", {{"ColorSpace", "1"}}}}, nullptr, "", named)["colorProfile"],
            "Display P3");
}

TEST_F(ImageTechnical, AnimationLoopAndDelay) {
  // GIF delays are in hundredths of a second, so 2 and 5 become "20-50 ms"; equal delays collapse
  // to a single number. A missing loop count means that the animation plays once, which differs
  // from a stored count of 1.
  auto gif = [](int frames, std::optional<int> loop, std::vector<int> delays) { return GifInfo{frames, delays, loop}; };
  const std::tuple<GifInfo, Json, Json> cases[] = {
      {gif(3, 0, {10, 10, 10}), "Infinite", "100 ms"},
      {gif(2, std::nullopt, {2, 5}), "Once", "20-50 ms"},
      {gif(2, 3, {4, 4}), "3 times", "40 ms"},
      {gif(2, 1, {4, 4}), "1 times", "40 ms"},
  };
  for (const auto& [record, loop, delay] : cases) {
    Json s = summary("gif", {}, nullptr, nullptr, "", std::nullopt, record);
    EXPECT_EQ(s["loop"], loop);
    EXPECT_EQ(s["frameDelay"], delay);
  }
  // A single frame is no animation, so its loop count is dropped. Two frames without delays lose
  // just the delay row.
  EXPECT_FALSE(summary("gif", {}, nullptr, nullptr, "", std::nullopt, gif(1, 0, {10})).contains("loop"));
  EXPECT_FALSE(summary("gif", {}, nullptr, nullptr, "", std::nullopt, gif(2, 0, {})).contains("frameDelay"));

  WebpInfo anim;
  anim.frames = 3;
  anim.loop = 0;
  // WebP durations are already in milliseconds and are not scaled. The zero takes part in the
  // range instead of being skipped.
  anim.durations = {100, 0, 70};
  Json s = summary("webp", {}, nullptr, nullptr, "", anim);
  EXPECT_EQ(s["loop"], "Infinite");
  EXPECT_EQ(s["frameDelay"], "0-100 ms");
  EXPECT_EQ(s["compression"], "Lossy");
}

}  // namespace
}  // namespace vesk
