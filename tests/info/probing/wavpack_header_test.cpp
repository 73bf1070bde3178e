// The channel count of a WavPack file's first block: its channel-info
// metadata when it has one, else its mono flag; nothing is read past the
// block the header declares.
#include "app/info/probing/wavpack_header.h"

#include <gtest/gtest.h>

#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

constexpr uint32_t kMono = 4;

// A block header (32 bytes) whose declared size covers `metadata`, then `after` (bytes of the file past the block).
std::string block(const std::string& metadata, uint32_t flags = 0, const std::string& after = "") {
  return "wvpk" + le32(uint32_t(24 + metadata.size())) + le16(0x410) + bytes({0, 0}) + le32(1000) + le32(0) +
         le32(1000) + le32(flags) + le32(0) + metadata + after;
}
// A metadata sub-block: its id, then its length in 16-bit words (three bytes with the large-size flag).
std::string sub_block(int id, const std::string& body) {
  std::string padded = body.size() % 2 ? body + '\0' : body;
  int words = int(padded.size() / 2);
  int odd = body.size() % 2 ? 0x40 : 0;
  if (id & 0x80) return bytes({id | odd, words & 0xFF, (words >> 8) & 0xFF, (words >> 16) & 0xFF}) + padded;
  return bytes({id | odd, words}) + padded;
}

std::optional<int> channels(const std::string& data) {
  ImagePrefix prefix = ImagePrefix::of_memory(data);
  return wavpack_channel_count_of(prefix);
}

TEST(WavpackChannels, ChannelInfoElseTheMonoFlag) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {block(""), 2},
      {block("", kMono), 1},
      {block(sub_block(0x0D, bytes({6, 0x3F}))), 6},
      {block(sub_block(0x0D, bytes({3})), kMono), 3},                        // odd size
      {block(sub_block(0x8D, bytes({4, 0x33, 0, 0})), kMono), 4},            // large-size header
      {block(sub_block(0x0A, "abcd") + sub_block(0x0D, bytes({5, 0}))), 5},  // after other metadata
      {block(sub_block(0x21, std::string(300, 'x')) + sub_block(0x0D, bytes({8, 0}))), 8},
      {block(sub_block(0x0D, bytes({0, 0})), kMono), 1},  // a count of 0 says nothing
      {block(sub_block(0x0D, ""), kMono), 1},
      // Bytes past the declared block are never metadata.
      {block("", kMono, sub_block(0x0D, bytes({6, 0}))), 1},
      {block(sub_block(0x0A, "ab"), 0, sub_block(0x0D, bytes({6, 0}))), 2},
      {block("").substr(0, 31), std::nullopt},
      {"wvpK" + block("").substr(4), std::nullopt},
  };
  for (const auto& [data, count] : cases) EXPECT_EQ(channels(data), count) << testing::PrintToString(data);
}

TEST(WavpackChannels, ReadFromTheFile) {
  TempDir dir;
  write_file(dir / "a.wv", block(sub_block(0x0D, bytes({4, 0}))) + std::string(1000, '\x55'));
  EXPECT_EQ(wavpack_channel_count(dir / "a.wv"), 4);
  write_file(dir / "b.wav", "RIFF....WAVE");
  EXPECT_EQ(wavpack_channel_count(dir / "b.wav"), std::nullopt);
  EXPECT_EQ(wavpack_channel_count(dir / "missing.wv"), std::nullopt);
}

}  // namespace
}  // namespace vesk
