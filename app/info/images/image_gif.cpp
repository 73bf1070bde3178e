#include "app/info/images/image_gif.h"

namespace vesk {
namespace {

// Offset of the first block after the header and the global colour table;
// nullopt when the data is not a GIF.
std::optional<uint64_t> first_block(ImagePrefix& data) {
  if (data.size() < 13 || data.bytes(0, 3) != "GIF") return std::nullopt;
  uint64_t p = 13;
  uint8_t screen = data.at(10);
  if (screen & 0x80) p += 3ull << ((screen & 7) + 1);
  return p;
}

// Position after the data sub-blocks starting at q and their terminator.
uint64_t skip_sub_blocks(ImagePrefix& data, uint64_t q) {
  while (q < data.size()) {
    uint8_t size = data.at(q);
    if (size == 0) break;
    q += size + 1u;
  }
  return q + 1;
}

constexpr std::string_view kLoopApplications[] = {"NETSCAPE2.0", "ANIMEXTS1.0"};

// The application extension at p: the loop count of a looping one into
// `loop`. False when the data is cut short.
bool read_loop_count(ImagePrefix& data, uint64_t p, std::optional<int>& loop) {
  std::string_view id = data.bytes(p + 3, 11);
  if (id != kLoopApplications[0] && id != kLoopApplications[1]) return true;
  std::optional<uint8_t> sub_size = data.byte(p + 14);
  if (!sub_size) return false;
  if (*sub_size < 3) return true;
  std::optional<uint8_t> sub_id = data.byte(p + 15);
  if (!sub_id) return false;
  if (*sub_id == 1) loop = static_cast<int>(data.le(p + 16, 2));
  return true;
}

// The extension at p: a graphic control extension announces the next image's
// delay, a looping application extension the loop count. False when the data
// is cut short.
bool read_extension(ImagePrefix& data, uint64_t p, GifInfo& info, int& pending_delay) {
  std::optional<uint8_t> label = data.byte(p + 1);
  if (!label) return false;
  if (*label != 0xF9 && *label != 0xFF) return true;
  std::optional<uint8_t> size = data.byte(p + 2);
  if (!size) return false;
  if (*label == 0xF9 && *size >= 4) {
    pending_delay = static_cast<int>(data.le(p + 4, 2));
    return true;
  }
  if (*label == 0xFF && *size == 11) return read_loop_count(data, p, info.loop);
  return true;
}

// Position after the image whose descriptor is at p (its colour table and
// data skipped); nullopt when the data is cut short.
std::optional<uint64_t> skip_image(ImagePrefix& data, uint64_t p) {
  std::optional<uint8_t> packed = data.byte(p + 9);
  if (!packed) return std::nullopt;
  p += 10;
  if (*packed & 0x80) p += 3ull << ((*packed & 7) + 1);
  p += 1;  // LZW minimum code size
  return skip_sub_blocks(data, p);
}

}  // namespace

std::optional<bool> gif_has_transparency_of(ImagePrefix& data) {
  std::optional<uint64_t> start = first_block(data);
  if (!start) return std::nullopt;
  for (uint64_t p = *start; p < data.size();) {
    uint8_t introducer = data.at(p);
    if (introducer == 0x2C) return false;  // the first image has no deciding extension
    if (introducer != 0x21) return std::nullopt;
    std::optional<uint8_t> label = data.byte(p + 1);
    if (!label) return std::nullopt;
    if (*label == 0xF9) {
      std::optional<uint8_t> size = data.byte(p + 2);
      if (!size) return std::nullopt;
      if (*size >= 4) {
        std::optional<uint8_t> packed = data.byte(p + 3);
        if (!packed) return std::nullopt;
        return (*packed & 1) != 0;
      }
    }
    p = skip_sub_blocks(data, p + 2);
  }
  return std::nullopt;
}

std::optional<GifInfo> gif_info_of(ImagePrefix& data) {
  std::optional<uint64_t> start = first_block(data);
  if (!start) return std::nullopt;
  GifInfo info;
  int pending_delay = 0;  // announced by the last graphic control extension, 0 when none
  for (uint64_t p = *start; p < data.size();) {
    uint8_t introducer = data.at(p);
    if (introducer == 0x21) {
      if (!read_extension(data, p, info, pending_delay)) break;
      p = skip_sub_blocks(data, p + 2);
    } else if (introducer == 0x2C) {
      ++info.frames;
      info.delays.push_back(pending_delay < 2 ? 10 : pending_delay);
      pending_delay = 0;
      std::optional<uint64_t> next = skip_image(data, p);
      if (!next) break;
      p = *next;
    } else {
      break;  // the trailer or a stray byte
    }
  }
  if (info.frames == 0) return std::nullopt;
  return info;
}

std::optional<bool> media_info_gif_has_transparency(const std::filesystem::path& path) {
  return read_image_prefix(path, kGifTransparencyPrefixBytes, std::optional<bool>(), gif_has_transparency_of);
}

std::optional<GifInfo> media_info_gif_info(const std::filesystem::path& path) {
  return read_image_prefix(path, kGifInfoPrefixBytes, std::optional<GifInfo>(), gif_info_of);
}

}  // namespace vesk
