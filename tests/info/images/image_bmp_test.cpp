/*
 * Checks the compression label and the density read from a BMP header. bmp_header lays out a
 * 54-byte header with the three fields under test, and info feeds it through an in-memory prefix
 * to bmp_info_of. The last test also goes through media_info_bmp_info with real files.
 */
#include "app/info/images/image_bmp.h"

#include <gtest/gtest.h>

#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

std::string bmp_header(uint32_t compression, uint32_t x, uint32_t y) {
  // The first 14 bytes are the file header. Compression then falls at offset 30, the x density at
  // 38 and the y density at 42.
  return "BM" + le32(1000) + le32(0) + le32(54) + le32(40) + le32(4) + le32(4) + le16(1) + le16(8) + le32(compression) +
         le32(0) + le32(x) + le32(y) + le32(0) + le32(0);
}

std::optional<BmpInfo> info(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data, 54);
  return bmp_info_of(prefix);
}

TEST(BmpReader, CompressionLabels) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "Uncompressed"}, {1, "Lossless \u00B7 RLE"}, {2, "Lossless \u00B7 RLE"},  {3, "Uncompressed"},
      {4, "Uncompressed"}, {5, "Uncompressed"},        {0xFFFFFFFF, "Uncompressed"}};
  for (const auto& [method, label] : cases) EXPECT_EQ(info(bmp_header(method, 2835, 2835))->compression, label);
}

TEST(BmpReader, Density) {
  // Values are pixels per metre times 0.0254, with halves going to even: 2500 gives 63.5 and so
  // 64, 7500 gives 190.5 and so 190. A zero on either axis means no density at all.
  const std::tuple<uint32_t, uint32_t, std::optional<DpiPair>> cases[] = {
      {2835, 2835, DpiPair{72, 72}},  {3780, 3780, DpiPair{96, 96}}, {11811, 11811, DpiPair{300, 300}},
      {2835, 3780, DpiPair{72, 96}},  {0, 2835, std::nullopt},       {2835, 0, std::nullopt},
      {2500, 7500, DpiPair{64, 190}}, {19, 19, DpiPair{0, 0}},       {0x80000000u, 1, DpiPair{54546085, 0}},
  };
  for (const auto& [x, y, dpi] : cases) EXPECT_EQ(info(bmp_header(0, x, y))->dpi, dpi) << x << " " << y;
}

TEST(BmpReader, LengthAndSignature) {
  std::string full = bmp_header(1, 2835, 2835);
  EXPECT_EQ(info(full.substr(0, 45)), std::nullopt);
  // The y density ends at byte 46, so this is the shortest header that works.
  EXPECT_EQ(info(full.substr(0, 46))->dpi, (DpiPair{72, 72}));
  EXPECT_EQ(info("BA" + full.substr(2)), std::nullopt);
  EXPECT_EQ(info(""), std::nullopt);
  TempDir dir;
  EXPECT_EQ(media_info_bmp_info(dir / "missing.bmp"), std::nullopt);
  write_file(dir / "a.bmp", full + std::string(64, '\0'));
  EXPECT_EQ(media_info_bmp_info(dir / "a.bmp")->compression, "Lossless \u00B7 RLE");
}

}  // namespace
}  // namespace vesk
