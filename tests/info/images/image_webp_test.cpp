/*
 * Tests the WebP reader on files assembled chunk by chunk, covering which chunk decides the size,
 * alpha, compression and animation data. The helpers build chunk payloads, and info() hands the
 * finished bytes to the reader from memory under the limit kWebpPrefixBytes. The last two tests go
 * through real files instead, to cover paths that cannot be read and the point where reading
 * stops. Several cases use malformed or truncated layouts, so they fix what the reader tolerates
 * as well as what it rejects.
 */
#include "app/info/images/image_webp.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

// The payload is 10 bytes: flags, three reserved bytes, then width and height, each stored minus
// one in 24 bits. Both must be at least 1. In the flags 0x02 is animation, 0x10 alpha and 0x20 a
// colour profile.
std::string vp8x(int flags, uint32_t width, uint32_t height) {
  return riff_chunk("VP8X", bytes({flags, 0, 0, 0}) + le24(width - 1) + le24(height - 1));
}
std::string vp8l_payload(uint32_t width, uint32_t height, bool alpha) {
  // Both sizes are stored minus one in 14 bits each, with the alpha flag at bit 28. For 7 by 3
  // with alpha that is 6, plus 2 shifted by 14, plus the flag.
  uint32_t bits = (width - 1) | ((height - 1) << 14) | (alpha ? 1u << 28 : 0);
  return bytes({0x2F}) + le32(bits) + "lossless data";
}
std::string vp8_payload(uint32_t width_field, uint32_t height_field) {
  // A three-byte frame tag and the start code 9D 01 2A precede the sizes, which are stored as they
  // are, not minus one.
  return bytes({0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A}) + le16(width_field) + le16(height_field) + "lossy data";
}
std::string anmf(uint32_t duration, const std::string& frame_chunks) {
  // The frame header takes 16 bytes: 6 for the position, 3 each for width, height and duration,
  // and 1 for flags. The stored 9 means 10 pixels.
  return riff_chunk("ANMF", std::string(6, '\0') + le24(9) + le24(9) + le24(duration) + bytes({0}) + frame_chunks);
}

std::optional<WebpInfo> info(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data, kWebpPrefixBytes);
  return webp_info_of(prefix);
}

TEST(WebpReader, SignatureAndMinimalFiles) {
  EXPECT_EQ(info(webp_file("").substr(0, 12) + "1234567"), std::nullopt);  // 19 bytes
  EXPECT_EQ(info("RIFX" + le32(12) + "WEBP" + riff_chunk("VP8L", "")), std::nullopt);
  EXPECT_EQ(info("RIFF" + le32(12) + "WEBQ" + riff_chunk("VP8L", "")), std::nullopt);
  // An empty chunk makes exactly 20 bytes, 12 of file header and 8 of chunk header, the least the
  // reader accepts. The chunk's name alone settles lossless, while the size stays unknown.
  std::optional<WebpInfo> minimal = info(webp_file(riff_chunk("VP8L", "")));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->lossless, true);
  EXPECT_EQ(minimal->frames, 1);
  EXPECT_EQ(minimal->width, std::nullopt);
  EXPECT_FALSE(minimal->alpha);
}

TEST(WebpReader, SimpleLossyAndLossless) {
  // The top two bits of each 16-bit field are a scaling hint and must be masked off: 0xC280 &
  // 0x3FFF is 640.
  std::optional<WebpInfo> lossy = info(webp_file(riff_chunk("VP8 ", vp8_payload(0xC000 | 640, 0x4000 | 480))));
  EXPECT_EQ(lossy->width, 640);
  EXPECT_EQ(lossy->height, 480);
  EXPECT_EQ(lossy->lossless, false);
  EXPECT_FALSE(lossy->alpha);
  EXPECT_EQ(lossy->frames, 1);
  EXPECT_TRUE(lossy->durations.empty());
  EXPECT_EQ(lossy->loop, std::nullopt);
  EXPECT_EQ(lossy->icc, std::nullopt);

  std::optional<WebpInfo> lossless = info(webp_file(riff_chunk("VP8L", vp8l_payload(1, 1, true))));
  EXPECT_EQ(lossless->width, 1);
  EXPECT_EQ(lossless->height, 1);
  EXPECT_TRUE(lossless->alpha);
  EXPECT_EQ(lossless->lossless, true);
}

TEST(WebpReader, ExtendedHeaderDecidesSizeAndAlpha) {
  // The extended header says no alpha, and that overrules the alpha bit in the bitstream.
  EXPECT_FALSE(info(webp_file(vp8x(0, 8, 8) + riff_chunk("VP8L", vp8l_payload(8, 8, true))))->alpha);
  std::optional<WebpInfo> w = info(webp_file(vp8x(0x10, 300, 200) + riff_chunk("VP8L", vp8l_payload(8, 8, false))));
  EXPECT_TRUE(w->alpha);
  EXPECT_EQ(w->width, 300);
  EXPECT_EQ(w->height, 200);
  // A 9-byte VP8X is ignored; one after the bitstream still overwrites.
  std::string short_vp8x = riff_chunk("VP8X", bytes({0x10}) + std::string(8, '\0'));
  w = info(webp_file(short_vp8x + riff_chunk("VP8L", vp8l_payload(5, 6, true))));
  EXPECT_EQ(w->width, 5);
  EXPECT_TRUE(w->alpha);
  w = info(webp_file(riff_chunk("VP8L", vp8l_payload(5, 6, true)) + vp8x(0x02, 70, 80)));
  EXPECT_EQ(w->width, 70);
  EXPECT_FALSE(w->alpha);
  EXPECT_TRUE(w->animated);
}

TEST(WebpReader, Animation) {
  // The ANIM chunk holds a four-byte background colour and then the loop count. The first frame is
  // lossy and the others are not, so the result false shows that the first bitstream decides.
  std::string data = webp_file(vp8x(0x02 | 0x10, 400, 300) + riff_chunk("ANIM", le32(0xFFFFFFFF) + le16(0)) +
                               anmf(100, riff_chunk("VP8 ", vp8_payload(9, 9))) +
                               anmf(0, riff_chunk("ALPH", "a") + riff_chunk("VP8L", vp8l_payload(9, 9, false))) +
                               anmf(70, riff_chunk("VP8L", vp8l_payload(9, 9, false))));
  std::optional<WebpInfo> w = info(data);
  EXPECT_TRUE(w->animated);
  EXPECT_EQ(w->frames, 3);
  EXPECT_EQ(w->durations, (std::vector<int>{100, 0, 70}));
  EXPECT_EQ(w->loop, 0);
  EXPECT_EQ(w->lossless, false);
  EXPECT_EQ(w->width, 400);
  EXPECT_TRUE(w->alpha);

  // A 15-byte ANMF is neither counted nor timed; no frames and no bitstream leave frames 0.
  w = info(
      webp_file(vp8x(0x02, 4, 4) + riff_chunk("ANIM", le32(0) + le16(3)) + riff_chunk("ANMF", std::string(15, '\0'))));
  EXPECT_EQ(w->frames, 0);
  EXPECT_EQ(w->lossless, std::nullopt);
  EXPECT_EQ(w->loop, 3);
}

TEST(WebpReader, ProfileAndChunkLayout) {
  // The profile has an odd length, and RIFF pads such chunks to an even one. A walk that ignored
  // the pad byte would miss the VP8L chunk and leave lossless unset.
  std::optional<WebpInfo> w =
      info(webp_file(vp8x(0x20, 2, 2) + riff_chunk("ICCP", "odd") + riff_chunk("VP8L", vp8l_payload(2, 2, false))));
  EXPECT_EQ(w->icc, "odd");
  EXPECT_EQ(w->lossless, true);
  EXPECT_EQ(info(webp_file(riff_chunk("ICCP", "") + riff_chunk("VP8 ", vp8_payload(2, 2))))->icc, "");
  // Chunks after the size the RIFF header declares are still walked.
  std::string past = "RIFF" + le32(4) + "WEBP" + riff_chunk("VP8 ", vp8_payload(3, 3));
  EXPECT_EQ(info(past)->width, 3);
  // A size larger than the rest of the file reads what remains; 10 bytes of VP8X still count.
  std::string truncated = webp_file("VP8X" + le32(1000) + bytes({0x10, 0, 0, 0}) + le24(99) + le24(49));
  w = info(truncated);
  EXPECT_EQ(w->width, 100);
  EXPECT_TRUE(w->alpha);
  // A size near 4 GiB ends the walk instead of wrapping around.
  EXPECT_EQ(info(webp_file("JUNK" + le32(0xFFFFFFFF) + riff_chunk("VP8 ", vp8_payload(3, 3))))->lossless, std::nullopt);
}

TEST(WebpReader, FilesThatCannotBeRead) {
  TempDir dir;
  EXPECT_EQ(media_info_webp_info(dir / "missing.webp"), std::nullopt);
  EXPECT_EQ(media_info_webp_info(dir.path()), std::nullopt);
  write_file(dir / "a.webp", webp_file(riff_chunk("VP8L", vp8l_payload(7, 3, true))));
  EXPECT_EQ(media_info_webp_info(dir / "a.webp")->height, 3);
}

TEST(WebpReader, OnlyTheFirst64MebibytesCount) {
  constexpr uint64_t kMiB = 1024 * 1024;
  const std::string frame = anmf(40, riff_chunk("VP8L", vp8l_payload(9, 9, false)));
  TempDir dir;
  // The second frame starts 1 KiB before the limit in one pass and 1 KiB after it in the other, so
  // the count is 2 and then 1.
  for (uint64_t at : {64 * kMiB - 1024, 64 * kMiB + 1024}) {
    const std::filesystem::path file = dir / "far.webp";
    const std::string head = vp8x(0x02, 9, 9) + frame;
    const uint64_t junk_at = 12 + head.size();
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << "RIFF" << le32(uint32_t(at + frame.size() - 8)) << "WEBP" << head;
      // 12 is the file header, and the 8 subtracted is the JUNK chunk's own header. With this
      // length the next chunk begins exactly at `at`.
      out << "JUNK" << le32(uint32_t(at - junk_at - 8));  // zeros up to `at`
      // Seeking past the end leaves a gap that reads as zeros, so 64 MiB need not be written. The
      // inner block closes the stream, which flushes it, before the reader opens the file.
      out.seekp(static_cast<std::streamoff>(at));
      out << frame;
      ASSERT_TRUE(out);
    }
    std::optional<WebpInfo> webp = media_info_webp_info(file);
    ASSERT_TRUE(webp) << at;
    EXPECT_EQ(webp->frames, at < 64 * kMiB ? 2 : 1) << at;
  }
}

}  // namespace
}  // namespace vesk
