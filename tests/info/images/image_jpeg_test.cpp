/*
 * Checks what the JPEG reader collects from the segments ahead of the first scan: density,
 * embedded profile, quality estimate, frame type and component count. The quality tests build
 * quantisation tables with the scaling formula of libjpeg and expect the quality whose table lies
 * nearest. The reader tests join segments after kSoi, usually close with kSos, and pass them
 * through read. Missing or unusable segments leave their field empty, while data that does not
 * start as a JPEG gives no record at all.
 */
#include "app/info/images/image_jpeg.h"

#include <gtest/gtest.h>

#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

// Kept row by row, not in the zigzag order of a file; dqt_table does the reordering.
const std::vector<int> kStdLuma = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                   14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                   18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                   49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Entry k is the row-by-row index of the k-th value in the file, so k = 2 takes index 8, the start
// of the second row.
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The luminance table an encoder in the libjpeg tradition writes for quality q.
std::vector<int> table_for_quality(int q) {
  // Quality 50 gives scale 100 and leaves the table unchanged. Quality 85 gives 30, which turns 16
  // into (480 + 50) / 100 = 5.
  int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::vector<int> t;
  // The clamp matters at both ends: quality 100 has scale 0 and would give all zeros, and quality
  // 1 has scale 5000 and would turn 16 into 800. It also keeps each value within one byte.
  for (int r : kStdLuma) t.push_back(std::clamp((r * scale + 50) / 100, 1, 255));
  return t;
}

// A DQT body entry: precision/id byte and the values in zigzag order.
std::string dqt_table(int id, const std::vector<int>& natural, bool sixteen_bit = false) {
  std::string out = bytes({(sixteen_bit ? 0x10 : 0) | id});
  // The default writes one byte per value, so larger values need the 16-bit form, which is
  // big-endian.
  for (int k = 0; k < 64; ++k) out += sixteen_bit ? be16(natural[kZigzag[k]]) : bytes({natural[kZigzag[k]]});
  return out;
}

const std::string kSoi = bytes({0xFF, 0xD8});
const std::string kSos = jpeg_segment(0xDA, bytes({1, 1, 0, 0, 63, 0})) + "scan data";

std::optional<JpegInfo> read(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data, kJpegPrefixBytes);
  return jpeg_info_of(prefix);
}

TEST(JpegQuality, ReferenceTablesRoundTrip) {
  EXPECT_EQ(media_info_jpeg_quality(kStdLuma), 50);
  for (int q = 1; q <= 100; ++q) EXPECT_EQ(media_info_jpeg_quality(table_for_quality(q)), q) << q;
  // Flat tables match no real quality except 1 (all 255) and 100 (all 1). Values outside 1 to 255
  // still go to the nearest end, so 0 reads as 100 and 1000 as 1.
  const std::pair<int, int> flat[] = {{1, 100}, {0, 100}, {255, 1}, {2, 99}, {3, 98}, {50, 69}, {100, 43}, {1000, 1}};
  for (auto [value, quality] : flat) EXPECT_EQ(media_info_jpeg_quality(std::vector<int>(64, value)), quality) << value;
  for (size_t n : {0, 63, 65}) EXPECT_EQ(media_info_jpeg_quality(std::vector<int>(n, 1)), std::nullopt);
}

TEST(JpegQuality, ATieGoesToTheLowerQuality) {
  // Equally far from the quality-99 table (1s and 2s) and the all-1 quality-100 table.
  std::vector<int> q99 = table_for_quality(99), tie(64, 1);
  // The flag flips at each 2 in the quality-99 table, so by turns one stays 2 and the next becomes
  // 1. There are 22 such entries, which leaves the result 11 steps from either table.
  bool one = true;
  for (int k = 0; k < 64; ++k)
    if (q99[k] == 2) tie[k] = (one = !one) ? 1 : 2;
  EXPECT_EQ(media_info_jpeg_quality(tie), 99);
}

// Between the tables of two neighbouring qualities and one step nearer one of them: that one.
TEST(JpegQuality, OneStepNearerANeighbourReadsAsThatNeighbour) {
  int checked = 0;
  for (int q = 1; q < 100; ++q) {
    const std::vector<int> lower = table_for_quality(q), higher = table_for_quality(q + 1);
    int apart = 0;
    for (int k = 0; k < 64; ++k) apart += std::abs(lower[k] - higher[k]);
    // With an even distance no table can be just one step nearer to one side. With 7, a table 3
    // steps from one and 4 from the other can exist.
    if (apart % 2 == 0) continue;
    for (bool toward_higher : {true, false}) {
      // The flag names the side the table starts from, and so the quality it must read as. Entries
      // are then moved toward the other side until it is nearly halfway.
      std::vector<int> table = toward_higher ? higher : lower;
      const std::vector<int>& other = toward_higher ? lower : higher;
      int moved = 0;  // how far `table` has gone toward `other`, in steps
      for (int k = 0; k < 64 && 2 * moved + 1 < apart; ++k) {
        int step = std::abs(lower[k] - higher[k]);
        // Skips entries that are equal in both tables and those whose whole step would carry the
        // table past the halfway point. A later, smaller step may still fit.
        if (step == 0 || 2 * (moved + step) + 1 > apart) continue;
        table[k] = other[k];
        moved += step;
      }
      // Taking steps in order does not guarantee hitting the exact spot, so pairs that miss it are
      // left out.
      if (2 * moved + 1 != apart) continue;
      EXPECT_EQ(media_info_jpeg_quality(table), toward_higher ? q + 1 : q) << q << (toward_higher ? " up" : " down");
      ++checked;
    }
  }
  // Guards against the two skips above emptying the test without anyone noticing.
  EXPECT_GE(checked, 70);
}

TEST(JpegReader, EmptyHeadersGiveEmptyRecords) {
  for (const std::string& data : {kSoi, kSoi + kSos, kSoi + "junk"}) {
    std::optional<JpegInfo> info = read(data);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->dpi || info->icc || info->quality || info->sof || info->components);
  }
  EXPECT_FALSE(read(""));
  EXPECT_FALSE(read("\xFF"));
  EXPECT_FALSE(read("GIF89a"));
}

TEST(JpegReader, JfifDensity) {
  // Unit 1 is dots per inch and unit 2 is dots per centimetre, which is multiplied by 2.54: 75
  // gives 190.5 and rounds to the even 190, 25 gives 63.5 and rounds to 64. Other units, or a zero
  // on either axis, give no density.
  const std::tuple<int, int, int, std::optional<DpiPair>> cases[] = {
      {1, 72, 72, DpiPair{72, 72}}, {2, 118, 118, DpiPair{300, 300}}, {2, 75, 75, DpiPair{190, 190}},
      {2, 25, 25, DpiPair{64, 64}}, {2, 175, 175, DpiPair{444, 444}}, {1, 300, 600, DpiPair{300, 600}},
      {0, 1, 1, std::nullopt},      {1, 0, 72, std::nullopt},         {1, 72, 0, std::nullopt},
      {3, 72, 72, std::nullopt},
  };
  for (const auto& [units, x, y, dpi] : cases)
    EXPECT_EQ(read(kSoi + jpeg_segment(0xE0, jfif_body(units, x, y)) + kSos)->dpi, dpi) << units << " " << x;
  // A short body, a JFIF extension segment, and the later of two densities.
  EXPECT_EQ(read(kSoi + jpeg_segment(0xE0, jfif_body(1, 72, 72).substr(0, 11)) + kSos)->dpi, std::nullopt);
  EXPECT_EQ(read(kSoi + jpeg_segment(0xE0, std::string("JFXX\0\x10", 6)) + kSos)->dpi, std::nullopt);
  EXPECT_EQ(
      read(kSoi + jpeg_segment(0xE0, jfif_body(1, 72, 72)) + jpeg_segment(0xE0, jfif_body(1, 96, 96)) + kSos)->dpi,
      (DpiPair{96, 96}));
}

TEST(JpegReader, IccChunksJoinInSequenceOrder) {
  // The arguments are the chunk's sequence number, the total and the data. The chunks are put in
  // reverse here, so joining them in file order would fail. Below, a repeated sequence number
  // replaces the earlier chunk.
  std::string data = kSoi + jpeg_segment(0xE2, icc_chunk_body(2, 2, "second")) +
                     jpeg_segment(0xE2, icc_chunk_body(1, 2, "first-")) + kSos;
  EXPECT_EQ(read(data)->icc, "first-second");
  data =
      kSoi + jpeg_segment(0xE2, icc_chunk_body(1, 1, "old")) + jpeg_segment(0xE2, icc_chunk_body(1, 1, "new")) + kSos;
  EXPECT_EQ(read(data)->icc, "new");
  // A header-only chunk and an APP2 of another kind are ignored.
  data = kSoi + jpeg_segment(0xE2, icc_chunk_body(1, 1, "")) + jpeg_segment(0xE2, "MPF\0stuff") + kSos;
  EXPECT_EQ(read(data)->icc, std::nullopt);
}

TEST(JpegReader, FrameTypeAndComponents) {
  // C4, C8 and CC lie in the same marker range as the frame headers but are not frame headers, so
  // they must leave the type empty.
  const std::tuple<int, std::optional<std::string>> cases[] = {
      {0xC0, "Baseline"}, {0xC1, "Extended"},   {0xC2, "Progressive"}, {0xC3, "Lossless"},   {0xC9, "Other"},
      {0xCF, "Other"},    {0xC4, std::nullopt}, {0xC8, std::nullopt},  {0xCC, std::nullopt},
  };
  for (const auto& [marker, sof] : cases)
    EXPECT_EQ(read(kSoi + jpeg_segment(marker, sof_body(3)) + kSos)->sof, sof) << marker;
  EXPECT_EQ(read(kSoi + jpeg_segment(0xC0, sof_body(4)) + kSos)->components, 4);
  // A later frame header overwrites; a short one sets only the type.
  std::optional<JpegInfo> info = read(kSoi + jpeg_segment(0xC0, sof_body(1)) + jpeg_segment(0xC2, "\x08\x00") + kSos);
  EXPECT_EQ(info->sof, "Progressive");
  EXPECT_EQ(info->components, 1);
}

TEST(JpegReader, QualityComesFromTheFirstTableZero) {
  std::vector<int> q85 = table_for_quality(85), q30 = table_for_quality(30);
  // Table 1 stands first in the same segment and must be stepped over by its own length to reach
  // table 0.
  EXPECT_EQ(read(kSoi + jpeg_segment(0xDB, dqt_table(1, q30) + dqt_table(0, q85)) + kSos)->quality, 85);
  EXPECT_EQ(read(kSoi + jpeg_segment(0xDB, dqt_table(0, q85)) + jpeg_segment(0xDB, dqt_table(0, q30)) + kSos)->quality,
            85);
  EXPECT_EQ(read(kSoi + jpeg_segment(0xDB, dqt_table(0, q30, true)) + kSos)->quality, 30);
  EXPECT_EQ(read(kSoi + jpeg_segment(0xC0, sof_body(3)) + kSos)->quality, std::nullopt);
  // A table cut short still gets an estimate (its missing entries count as 0).
  EXPECT_TRUE(read(kSoi + jpeg_segment(0xDB, dqt_table(0, q85).substr(0, 20)) + kSos)->quality.has_value());
  // Tables after the first start of scan are never seen.
  EXPECT_EQ(read(kSoi + kSos + jpeg_segment(0xDB, dqt_table(0, q85)))->quality, std::nullopt);
}

TEST(JpegReader, DamagedLengthsEndTheWalkSafely) {
  // This valid table follows the damaged bytes in most cases below. In the first one the misread
  // length 0xDB00 is 56064, far past the end, so the table is not reached.
  std::string q85 = dqt_table(0, table_for_quality(85));
  // A fill byte is read as a marker with a length field: FF FF DB 00 -> length 0xDB00.
  EXPECT_EQ(read(kSoi + bytes({0xFF}) + jpeg_segment(0xDB, q85) + kSos)->quality, std::nullopt);
  // Lengths of 0 and 1 move the walk 2 or 3 bytes; a length past the end stops it.
  for (const std::string& tail :
       {bytes({0xFF, 0xE1, 0, 0}) + q85, bytes({0xFF, 0xE1, 0, 1}) + q85, bytes({0xFF, 0xE1, 0xFF, 0xFF}) + "short"})
    EXPECT_TRUE(read(kSoi + tail).has_value());
  // Stand-alone markers are stepped over.
  EXPECT_EQ(read(kSoi + bytes({0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD3}) + jpeg_segment(0xC2, sof_body(3)) + kSos)->sof,
            "Progressive");
}

TEST(JpegReader, OnlyTheFirstFourMebibytesCount) {
  // APP1 segments of 65533 payload bytes push an ICC chunk across the limit.
  std::string data = kSoi;
  // 65533 payload bytes plus the 2 length bytes make 65535, the most a segment's length field can
  // hold.
  std::string filler = jpeg_segment(0xE1, std::string(65533, 'x'));
  const size_t icc_at = 4 * 1024 * 1024 - 500;
  while (data.size() + filler.size() <= icc_at) data += filler;
  // The last filler closes the gap exactly; the 4 is its marker and length field.
  data += jpeg_segment(0xE1, std::string(icc_at - data.size() - 4, 'x'));
  ASSERT_EQ(data.size(), icc_at);
  data += jpeg_segment(0xE2, icc_chunk_body(1, 1, std::string(1000, 'p')));
  data += jpeg_segment(0xC0, sof_body(3)) + kSos;
  TempDir dir;
  write_file(dir / "big.jpg", data);
  std::optional<JpegInfo> info = media_info_jpeg_info(dir / "big.jpg");
  ASSERT_TRUE(info->icc);
  // Of the 500 bytes left before the limit, 4 are marker and length and 14 are the profile chunk's
  // own header, so 482 bytes of data remain. A cut chunk keeps what is present.
  EXPECT_EQ(info->icc->size(), 500u - 4 - 14);
  EXPECT_EQ(info->sof, std::nullopt);
}

TEST(JpegReader, FilesThatCannotBeReadGiveAnEmptyRecord) {
  TempDir dir;
  for (const auto& path : {dir / "missing.jpg", dir.path()}) {
    std::optional<JpegInfo> info = media_info_jpeg_info(path);
    // An unreadable path gives a record with empty fields, unlike a readable file of another
    // format, which gives std::nullopt.
    ASSERT_TRUE(info) << path;
    EXPECT_FALSE(info->dpi || info->icc || info->quality || info->sof || info->components);
  }
  write_file(dir / "a.png", kPngSignature);
  EXPECT_FALSE(media_info_jpeg_info(dir / "a.png"));
  write_file(dir / "a.jpg", kSoi + jpeg_segment(0xE0, jfif_body(1, 72, 72)) + jpeg_segment(0xC2, sof_body(3)) + kSos);
  std::optional<JpegInfo> info = media_info_jpeg_info(dir / "a.jpg");
  EXPECT_EQ(info->dpi, (DpiPair{72, 72}));
  EXPECT_EQ(info->sof, "Progressive");
}

}  // namespace
}  // namespace vesk
