/*
 * Joins PNG chunks after the signature and checks what the reader takes from them: interlacing,
 * density, the embedded profile with its name, the sRGB mark and whether a transparency chunk
 * exists. The helpers info and trns run the two separate walks over the same kind of in-memory
 * data. A damaged chunk costs only the fields it would have set, so the rest of the record stays
 * usable. Without the full signature info gives std::nullopt.
 */
#include "app/info/images/image_png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

std::string deflate_zlib(const std::string& data) {
  // compressBound gives the worst-case size. compress2 then stores the real size in the same
  // variable, and the resize below drops the unused tail.
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            uLong(data.size()), 9);
  out.resize(size);
  return out;
}
std::string phys(uint32_t x, uint32_t y, int unit = 1) { return png_chunk("pHYs", be32(x) + be32(y) + bytes({unit})); }
std::string iccp(const std::string& name, const std::string& stream) {
  // The NUL ends the name, and the single 0 byte after it is the compression method.
  return png_chunk("iCCP", name + std::string(1, '\0') + bytes({0}) + stream);
}
const std::string kIdat = png_chunk("IDAT", "data");
const std::string kIend = png_chunk("IEND", "");

std::optional<PngInfo> info(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data);
  return png_info_of(prefix);
}
bool trns(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data);
  return png_has_trns_of(prefix);
}

TEST(PngReader, SignatureAndEmptyWalk) {
  std::optional<PngInfo> empty = info(kPngSignature);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->dpi || empty->icc || empty->icc_name || empty->srgb || empty->interlaced);
  EXPECT_FALSE(trns(kPngSignature));
  EXPECT_EQ(info(kPngSignature.substr(0, 7)), std::nullopt);
  EXPECT_EQ(info("GIF89a" + std::string(10, '\0')), std::nullopt);
}

TEST(PngReader, Interlacing) {
  // Interlacing is on for the value 1 alone, not for just any non-zero byte.
  for (int byte : {0, 1, 2, 255}) EXPECT_EQ(info(kPngSignature + ihdr(byte) + kIdat)->interlaced, byte == 1) << byte;
  // The interlace byte is the 13th in IHDR, so a 12-byte body has none, although all its bytes are
  // 1.
  EXPECT_FALSE(info(kPngSignature + png_chunk("IHDR", std::string(12, '\x01')) + kIdat)->interlaced);
}

TEST(PngReader, DensityInDotsPerInch) {
  // Pixels per metre times 0.0254: 19 gives 0.4826 and so 0, 20 gives 0.508 and so 1. A density
  // that rounds to 0 is still reported, but a stored 0 is not.
  const std::tuple<uint32_t, uint32_t, int, std::optional<DpiPair>> cases[] = {
      {2835, 2835, 1, DpiPair{72, 72}},     {3780, 3780, 1, DpiPair{96, 96}},
      {11811, 11811, 1, DpiPair{300, 300}}, {2500, 2500, 1, DpiPair{64, 64}},
      {7500, 7500, 1, DpiPair{190, 190}},   {20, 20, 1, DpiPair{1, 1}},
      {19, 19, 1, DpiPair{0, 0}},           {2835, 3780, 1, DpiPair{72, 96}},
      {2835, 2835, 0, std::nullopt},        {0, 2835, 1, std::nullopt},
      {2835, 0, 1, std::nullopt},           {4294967295u, 4294967295u, 1, DpiPair{109092169, 109092169}},
  };
  for (const auto& [x, y, unit, dpi] : cases) EXPECT_EQ(info(kPngSignature + phys(x, y, unit) + kIdat)->dpi, dpi) << x;
  EXPECT_EQ(info(kPngSignature + phys(2835, 2835) + phys(3780, 3780) + kIdat)->dpi, (DpiPair{96, 96}));
  // A later chunk with another unit is ignored and does not clear the density already found.
  EXPECT_EQ(info(kPngSignature + phys(2835, 2835) + phys(3780, 3780, 0) + kIdat)->dpi, (DpiPair{72, 72}));
  EXPECT_EQ(info(kPngSignature + png_chunk("pHYs", be32(2835) + be32(2835)) + kIdat)->dpi, std::nullopt);
}

TEST(PngReader, EmbeddedProfile) {
  std::string profile = "a profile of some bytes " + std::string(300, 'p');
  std::optional<PngInfo> png = info(kPngSignature + iccp("Display P3", deflate_zlib(profile)) + kIdat);
  EXPECT_EQ(png->icc, profile);
  EXPECT_EQ(png->icc_name, "Display P3");

  // The stream cannot be inflated, but the name is kept and converted from Latin-1 to UTF-8.
  png = info(kPngSignature + iccp("caf\xE9", "not zlib") + png_chunk("sRGB", bytes({0})) + kIdat);
  EXPECT_EQ(png->icc, std::nullopt);
  EXPECT_EQ(png->icc_name, "caf\u00E9");
  EXPECT_TRUE(png->srgb);

  // Name and profile are updated apart: the second chunk's empty name clears "First", while its
  // corrupt stream leaves the earlier profile in place.
  png = info(kPngSignature + iccp("First", deflate_zlib(profile)) + iccp("", "corrupt") + kIdat);
  EXPECT_EQ(png->icc, profile);
  EXPECT_EQ(png->icc_name, std::nullopt);

  png = info(kPngSignature + png_chunk("iCCP", "no separator at all") + kIdat);
  EXPECT_EQ(png->icc_name, "no separator at all");
  EXPECT_EQ(png->icc, std::nullopt);

  // A stream cut short, one with trailing bytes, and one asking for a dictionary.
  std::string stream = deflate_zlib(profile);
  // The cut removes the 4-byte checksum and the last 2 bytes of compressed data, so the stream
  // does not reach its end and no partial profile is returned.
  EXPECT_EQ(info(kPngSignature + iccp("x", stream.substr(0, stream.size() - 6)) + kIdat)->icc, std::nullopt);
  EXPECT_EQ(info(kPngSignature + iccp("x", stream + "trailing") + kIdat)->icc, profile);
  EXPECT_EQ(info(kPngSignature + iccp("x", bytes({0x78, 0xBB, 0, 0, 0, 1, 3, 0})) + kIdat)->icc, std::nullopt);
}

TEST(PngReader, ACompressedBombIsNotInflated) {
  // Written as a number here, so a change to the limit the reader applies makes this test fail.
  constexpr size_t kLargestProfile = 16 * 1024 * 1024;
  std::string bomb = deflate_zlib(std::string(kLargestProfile + 1, '\0'));
  // Confirms that the input is small, so its own size cannot be the reason for the refusal.
  ASSERT_LT(bomb.size(), 64u * 1024);
  std::optional<PngInfo> png = info(kPngSignature + iccp("bomb", bomb) + kIdat);
  EXPECT_EQ(png->icc, std::nullopt);
  EXPECT_EQ(png->icc_name, "bomb");
  png = info(kPngSignature + iccp("largest", deflate_zlib(std::string(kLargestProfile, '\0'))) + kIdat);
  ASSERT_TRUE(png->icc);
  EXPECT_EQ(png->icc->size(), kLargestProfile);
  // The limit is inclusive: output of exactly kPngIccMaxBytes is returned in full.
  EXPECT_EQ(inflate_zlib(deflate_zlib(std::string(kPngIccMaxBytes, 'a')), kPngIccMaxBytes)->size(), kPngIccMaxBytes);
}

TEST(PngReader, TransparencyChunkBeforeTheImageData) {
  EXPECT_TRUE(trns(kPngSignature + ihdr(0) + png_chunk("tRNS", bytes({0, 0})) + kIdat));
  // The walk stops at the image data or at IEND, so a tRNS chunk behind either one does not count.
  EXPECT_FALSE(trns(kPngSignature + ihdr(0) + kIdat + png_chunk("tRNS", bytes({0, 0}))));
  EXPECT_FALSE(trns(kPngSignature + ihdr(0) + kIend + png_chunk("tRNS", "")));
  EXPECT_FALSE(trns(kPngSignature + ihdr(0)));
}

TEST(PngReader, HugeLengthFieldsRunToTheEnd) {
  // The declared length covers far more than the data, so the iCCP body is whatever is left. Any
  // chunk appended later becomes part of that body, which is why tRNS is not found.
  std::string data = kPngSignature + ihdr(1) + be32(0xFFFFFFFF) + "iCCP" + "name" + std::string(1, '\0') + "rest";
  EXPECT_FALSE(trns(data + png_chunk("tRNS", "")));
  std::optional<PngInfo> png = info(data);
  EXPECT_TRUE(png->interlaced);
  EXPECT_EQ(png->icc_name, "name");
  // After the name, "r" is taken as the method byte and "est" is no zlib stream.
  EXPECT_EQ(png->icc, std::nullopt);
}

TEST(PngReader, FilesThatCannotBeRead) {
  TempDir dir;
  EXPECT_FALSE(media_info_png_has_trns(dir / "missing.png"));
  EXPECT_EQ(media_info_png_info(dir.path()), std::nullopt);
  // The empty tRNS body is enough, since its presence alone is tested.
  write_file(dir / "a.png", kPngSignature + ihdr(1) + png_chunk("tRNS", "") + phys(2835, 2835) + kIdat);
  EXPECT_TRUE(media_info_png_has_trns(dir / "a.png"));
  EXPECT_EQ(media_info_png_info(dir / "a.png")->dpi, (DpiPair{72, 72}));
}

}  // namespace
}  // namespace vesk
