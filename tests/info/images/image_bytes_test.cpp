/*
 * Checks the bounded byte reader under the image parsers and the rounding used for densities.
 * Reads through a file are compared with the same ranges of a string in memory, both for a whole
 * file and for a prefix cut at a limit. Ranges past the end give fewer bytes or none, not an
 * error.
 */
#include "app/info/images/image_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

std::string pattern(size_t n) {
  std::string out(n, '\0');
  // The i / 251 term shifts the sequence as it goes. With i * 7 alone the bytes would repeat every
  // 256, and a read from a wrong offset could still match.
  for (size_t i = 0; i < n; ++i) out[i] = char((i * 7 + i / 251) & 0xFF);
  return out;
}

TEST(ImagePrefix, FileReadsMatchTheBytesAcrossWindows) {
  TempDir dir;
  std::string data = pattern(300 * 1024);
  write_file(dir / "f.bin", data);
  std::optional<ImagePrefix> whole = ImagePrefix::open(dir / "f.bin", ImagePrefix::kWholeFile);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), data.size());
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {0, 10}, {65530, 20}, {10, 200 * 1024}, {299 * 1024, 4096}, {data.size(), 5}, {UINT64_MAX - 2, 8}};
  for (auto [pos, n] : ranges) {
    // std::string::substr throws when the position is past the end, hence the test first.
    std::string expected = pos < data.size() ? data.substr(pos, n) : "";
    EXPECT_EQ(std::string(whole->bytes(pos, n)), expected) << pos;
  }
  std::optional<ImagePrefix> head = ImagePrefix::open(dir / "f.bin", 100000);
  EXPECT_EQ(head->size(), 100000u);
  EXPECT_EQ(head->file_size(), data.size());
  EXPECT_EQ(head->bytes(99990, 100).size(), 10u);
  EXPECT_EQ(head->byte(100000), std::nullopt);
  EXPECT_EQ(head->at(100000), 0);
  // 99996 + 4 is exactly the 100000 limit; one byte further no longer fits.
  EXPECT_TRUE(head->holds(99996, 4));
  EXPECT_FALSE(head->holds(99997, 4));
}

TEST(ImagePrefix, NumbersFromTheBytesPresent) {
  std::string data("\x12\x34\x56", 3);
  ImagePrefix p = ImagePrefix::of_memory(data);
  EXPECT_EQ(p.be(0, 2), 0x1234u);
  EXPECT_EQ(p.le(0, 2), 0x3412u);
  EXPECT_EQ(p.be(1, 4), 0x3456u);  // two of four bytes present
  EXPECT_EQ(p.le(1, 4), 0x5634u);
  EXPECT_EQ(p.be(3, 4), 0u);
  EXPECT_EQ(ImagePrefix::of_memory(data, 2).size(), 2u);
}

TEST(ImagePrefix, OnlyRegularFilesOpen) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(ImagePrefix::open(dir / "pipe", 100));  // would block a plain open
  EXPECT_FALSE(ImagePrefix::open(dir.path(), 100));
  EXPECT_FALSE(ImagePrefix::open(dir / "missing", 100));
  EXPECT_FALSE(ImagePrefix::open("/dev/zero", 100));
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  // EXPECT_EQ treats 0 and -0 as equal, so the sign of a zero result is not checked.
  const std::pair<double, double> cases[] = {{0.5, 0},     {1.5, 2},   {2.5, 2},    {-0.5, -0},     {-1.5, -2},
                                             {190.5, 190}, {63.5, 64}, {2.4999, 2}, {299.9994, 300}};
  for (auto [value, rounded] : cases) EXPECT_EQ(round_half_even(value), rounded) << value;
  EXPECT_EQ(dpi_from_pixels_per_metre(2835, 3780), (DpiPair{72, 96}));
}

}  // namespace
}  // namespace vesk
