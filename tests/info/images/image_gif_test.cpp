/*
 * Assembles GIF files block by block and checks two walks over them: gif_info_of, which collects
 * frames, delays and the loop count, and gif_has_transparency_of, which answers for the first
 * image. The small builders each return one complete block, so a test makes a file by joining
 * header, blocks and trailer. Both walks keep to a prefix of their own size, and the last tests
 * use real files to check the limits. A file with no image and no graphic control extension gives
 * std::nullopt from both.
 */
#include "app/info/images/image_gif.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

// Header and logical screen descriptor; a global colour table of 2^(exponent+1) entries when exponent >= 0.
std::string header(int exponent = 0) {
  std::string out = "GIF89a" + le16(4) + le16(4) + bytes({exponent >= 0 ? 0x80 | exponent : 0, 0, 0});
  // Three bytes per colour: exponent 0 gives 2 colours in 6 bytes, exponent 7 gives 256 colours in
  // 768 bytes.
  if (exponent >= 0) out += std::string(3u << (exponent + 1), '\x7f');
  return out;
}
std::string gce(int delay, bool transparent, int size = 4) {
  // The size counts the packed byte, the two delay bytes and the transparent index. A size of 3
  // drops the index, and a size below 3 would make the string length wrap.
  return bytes({0x21, 0xF9, size, transparent ? 1 : 0}) + le16(delay) + std::string(size - 3, '\0') + bytes({0});
}
std::string loop_ext(int count, std::string id = "NETSCAPE2.0", int sub_size = 3, int sub_id = 1) {
  std::string sub = bytes({sub_id}) + le16(count);
  // Cuts or pads the sub-block to the size it declares, so the blocks that follow stay in step.
  // With sub_size 2 the high byte of the count is lost.
  sub.resize(sub_size, '\0');
  return bytes({0x21, 0xFF, 11}) + id + bytes({sub_size}) + sub + bytes({0});
}
// The text goes into one sub-block, so it can have at most 255 bytes.
std::string comment(const std::string& text) { return bytes({0x21, 0xFE, int(text.size())}) + text + bytes({0}); }
std::string image(int local_exponent = -1) {
  std::string out =
      bytes({0x2C}) + le16(0) + le16(0) + le16(4) + le16(4) + bytes({local_exponent >= 0 ? 0x80 | local_exponent : 0});
  if (local_exponent >= 0) out += std::string(3u << (local_exponent + 1), '\x11');
  // Code size 2, a data sub-block of 4 bytes, another of 2, then the terminator.
  return out + bytes({2, 4, 0x84, 0x2D, 0x01, 0x00, 2, 0x05, 0x00, 0});
}
const std::string kTrailer = bytes({0x3B});

std::optional<GifInfo> info(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data, kGifInfoPrefixBytes);
  return gif_info_of(prefix);
}
std::optional<bool> transparent(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data, kGifTransparencyPrefixBytes);
  return gif_has_transparency_of(prefix);
}

TEST(GifReader, HeaderChecks) {
  for (const std::string& data :
       {header(-1), header(-1).substr(0, 12), std::string("GIF"), std::string("PNG89a1234567890"),
        header(2) + comment("hi") + loop_ext(0) + kTrailer}) {
    EXPECT_EQ(info(data), std::nullopt);
    EXPECT_EQ(transparent(data), std::nullopt);
  }
  // Any version bytes pass; the colour table moves the first block.
  EXPECT_EQ(info("GIFxyz" + header(7).substr(6) + image() + kTrailer)->frames, 1);
  EXPECT_EQ(info(header(0) + image() + kTrailer)->frames, 1);
  // 13 bytes of header and screen descriptor plus the 768-byte table.
  EXPECT_EQ(header(7).size(), 781u);
}

TEST(GifReader, FramesDelaysAndLoop) {
  std::string data = header(1) + loop_ext(0) + gce(0, false) + image() + gce(1, false) + image(2) + gce(2, false) +
                     image() + gce(5, true) + image() + kTrailer;
  std::optional<GifInfo> gif = info(data);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->frames, 4);
  // Delays of 0 and 1 are reported as 10, while 2 and above stay as they are.
  EXPECT_EQ(gif->delays, (std::vector<int>{10, 10, 2, 5}));
  EXPECT_EQ(gif->loop, 0);

  EXPECT_EQ(info(header() + image() + image() + kTrailer)->delays, (std::vector<int>{10, 10}));
  // The nearer extension replaces the earlier one. An image without a usable extension gets 10,
  // and an extension with no image after it adds nothing.
  EXPECT_EQ(info(header() + gce(7, false) + gce(9, false) + image() + kTrailer)->delays, (std::vector<int>{9}));
  EXPECT_EQ(info(header() + gce(7, false, 3) + image() + kTrailer)->delays, (std::vector<int>{10}));
  EXPECT_EQ(info(header() + image() + gce(7, false) + kTrailer)->delays, (std::vector<int>{10}));
}

TEST(GifReader, LoopExtensions) {
  // An extension counts when its identifier, sub-block size and sub-block id all fit, and the last
  // one that counts wins. In the 12-byte case the block swallows the 3, so 1 is read as the next
  // sub-block size, 7 as its data and 0 as the terminator.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {loop_ext(0), 0},
      {loop_ext(3), 3},
      {"", std::nullopt},
      {loop_ext(5, "ANIMEXTS1.0"), 5},
      {loop_ext(5, "NETSCAPE2.1"), std::nullopt},
      {loop_ext(5, "NETSCAPE2.0", 2), std::nullopt},
      {loop_ext(5, "NETSCAPE2.0", 3, 2), std::nullopt},
      {bytes({0x21, 0xFF, 12}) + "NETSCAPE2.0" + bytes({3, 1, 7, 0}), std::nullopt},  // a 12-byte application block
      {loop_ext(2) + loop_ext(7), 7},
      {loop_ext(2) + loop_ext(7, "NETSCAPE2.0", 3, 2), 2},
  };
  for (const auto& [ext, loop] : cases) EXPECT_EQ(info(header() + ext + image() + image() + kTrailer)->loop, loop);
}

TEST(GifReader, TransparencyOfTheFirstImageOnly) {
  // The first size-4 control extension settles the answer, even when a second one precedes the
  // same image. This differs from the delays, where the later extension wins. An image reached
  // before such an extension means false, and reaching neither means no answer.
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {gce(4, false) + image() + gce(4, true) + image(), false},
      {gce(4, true) + image() + gce(4, false) + image(), true},
      {image() + gce(4, true) + image(), false},
      {gce(4, false) + gce(4, true) + image(), false},
      {gce(4, true, 3) + gce(4, true) + image(), true},  // a size-3 extension is passed over
      {comment("x") + loop_ext(0) + gce(4, true) + image(), true},
      {comment("x"), std::nullopt},
  };
  for (const auto& [blocks, answer] : cases) EXPECT_EQ(transparent(header() + blocks + kTrailer), answer);
  EXPECT_EQ(transparent(header() + bytes({0x21})), std::nullopt);           // label past the end
  EXPECT_EQ(transparent(header() + bytes({0x21, 0xF9, 4})), std::nullopt);  // packed field past the end
  // The image separator alone is enough; the rest of the descriptor is not needed.
  EXPECT_EQ(transparent(header() + bytes({0x2C})), false);
  // An unknown block byte ends the walk, so the extension behind it is not reached.
  EXPECT_EQ(transparent(header() + bytes({0x99}) + gce(4, true) + image()), std::nullopt);
}

TEST(GifReader, CutAndDamagedFilesKeepWhatWasRead) {
  std::string four = header() + loop_ext(3);
  for (int i = 0; i < 4; ++i) four += gce(3 + i, false) + image();
  // The four bytes removed are the second data sub-block (2, 5, 0) and the terminator. The frame
  // was already counted at its descriptor.
  std::string cut = four.substr(0, four.size() - 4);  // inside the data sub-blocks of image 4
  std::optional<GifInfo> gif = info(cut);
  EXPECT_EQ(gif->frames, 4);
  EXPECT_EQ(gif->delays, (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(gif->loop, 3);
  // A lone separator still counts as a frame and takes the pending delay.
  EXPECT_EQ(info(header() + gce(4, false) + bytes({0x2C}))->delays, (std::vector<int>{4}));
  EXPECT_EQ(info(header() + image() + bytes({0x99}) + image())->frames, 1);
  // Sub-block sizes that run past the end and an endless chain of empty extensions.
  EXPECT_EQ(info(header() + image() + bytes({0x21, 0x01, 0xFF, 1, 2}))->frames, 1);
  EXPECT_EQ(info(header() + repeat(bytes({0x21, 0x01, 0}), 1000) + image())->frames, 1);
}

TEST(GifReader, FilesThatCannotBeRead) {
  TempDir dir;
  EXPECT_EQ(media_info_gif_info(dir / "missing.gif"), std::nullopt);
  EXPECT_EQ(media_info_gif_has_transparency(dir.path()), std::nullopt);
  write_file(dir / "a.gif", header() + gce(4, true) + image() + image() + kTrailer);
  EXPECT_EQ(media_info_gif_info(dir / "a.gif")->frames, 2);
  EXPECT_EQ(media_info_gif_has_transparency(dir / "a.gif"), true);
}

// A file holding `before`, a comment of 255-byte sub-blocks that ends near `at` (never past it), then `after`.
void write_with_comment_up_to(const std::filesystem::path& file, const std::string& before, uint64_t at,
                              const std::string& after) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << before << bytes({0x21, 0xFE});
  const std::string sub = bytes({255}) + std::string(255, 'c');
  // Each sub-block takes 256 bytes, and the + 1 keeps room for the terminator. The comment
  // therefore ends at most 255 bytes before `at`.
  for (uint64_t p = before.size() + 2; p + sub.size() + 1 <= at; p += sub.size()) out << sub;
  out << bytes({0}) << after;
  // ASSERT_TRUE returns from the function on failure, which is why this helper returns void.
  ASSERT_TRUE(out);
}

TEST(GifReader, OnlyTheBoundedPrefixIsRead) {
  constexpr uint64_t kMiB = 1024 * 1024;
  TempDir dir;
  // The 1024-byte margin is wider than the 255 bytes of slack in the comment's end plus the few
  // blocks after it, so those blocks fall wholly on one side of 4 MiB.
  for (uint64_t at : {4 * kMiB - 1024, 4 * kMiB + 1024}) {
    write_with_comment_up_to(dir / "t.gif", header(), at, gce(4, true) + image() + kTrailer);
    EXPECT_EQ(media_info_gif_has_transparency(dir / "t.gif"), at < 4 * kMiB ? std::optional(true) : std::nullopt) << at;
  }
  for (uint64_t at : {64 * kMiB - 1024, 64 * kMiB + 1024}) {
    write_with_comment_up_to(dir / "i.gif", header() + image(), at, image() + kTrailer);
    // Past 64 MiB the second image is out of reach, but the first one is still reported.
    EXPECT_EQ(media_info_gif_info(dir / "i.gif")->frames, at < 64 * kMiB ? 2 : 1) << at;
  }
}

}  // namespace
}  // namespace vesk
