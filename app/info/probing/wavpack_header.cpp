/*
 * Finds the channel count by walking the metadata items that follow the first block's 32-byte
 * header. The first channel-info item with a count above zero wins; without one, the mono flag
 * decides between one and two.
 */
#include "app/info/probing/wavpack_header.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr uint64_t kBlockHeaderBytes = 32;
constexpr uint64_t kMonoFlag = 4;
constexpr int kChannelInfo = 0x0D;
constexpr int kLargeSize = 0x80;
constexpr int kOddSize = 0x40;
constexpr int kIdMask = 0x3F;

}  // namespace

std::optional<int> wavpack_channel_count_of(ImagePrefix& data) {
  if (data.bytes(0, 4) != "wvpk" || !data.holds(0, kBlockHeaderBytes)) return std::nullopt;
  // The stored block size leaves out the first 8 bytes; the walk also stops at the end of the
  // loaded data.
  uint64_t end = std::min<uint64_t>(8 + data.le(4, 4), data.size());
  uint64_t flags = data.le(24, 4);
  for (uint64_t pos = kBlockHeaderBytes; pos + 2 <= end;) {
    int id = data.at(pos);
    uint64_t words = (id & kLargeSize) ? data.le(pos + 1, 3) : data.at(pos + 1);
    uint64_t header = (id & kLargeSize) ? 4 : 2;
    // Sizes are stored in 16-bit words. Three words with the odd bit set hold 5 bytes of data, yet
    // pos still moves on by all 6.
    uint64_t size = words * 2 - ((id & kOddSize) ? 1 : 0);
    if ((id & kIdMask) == kChannelInfo && size >= 1 && data.holds(pos + header, 1)) {
      int count = data.at(pos + header);
      if (count > 0) return count;
    }
    pos += header + words * 2;
  }
  return (flags & kMonoFlag) ? 1 : 2;
}

std::optional<int> wavpack_channel_count(const std::filesystem::path& path) {
  return read_image_prefix(path, uint64_t{1024} * 1024, std::optional<int>(), wavpack_channel_count_of);
}

}  // namespace vesk
