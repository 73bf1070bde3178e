#include "app/previews/image_whole.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/previews/image_sniff.h"

namespace vesk {
namespace {

std::uint64_t big_endian(std::string_view data, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

std::uint64_t little_endian(std::string_view data, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(data[at + i - 1]);
  return value;
}

unsigned char byte_at(std::string_view data, std::size_t at) { return static_cast<unsigned char>(data[at]); }

// Chunks from the signature on, each whole, up to IEND.
bool png_whole(std::string_view data) {
  for (std::size_t at = 8; at + 12 <= data.size();) {
    std::uint64_t length = big_endian(data, at, 4);
    if (length > data.size() - at - 12) return false;
    if (data.substr(at + 4, 4) == "IEND") return true;
    at += 12 + length;
  }
  return false;
}

// The end of the entropy-coded data that starts at `at`: the next marker
// (0xFF not followed by a stuffed zero, a restart marker or a fill byte).
std::optional<std::size_t> jpeg_scan_end(std::string_view data, std::size_t at) {
  for (; at + 1 < data.size(); ++at) {
    if (byte_at(data, at) != 0xFF) continue;
    unsigned char next = byte_at(data, at + 1);
    if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) continue;
    return at;
  }
  return std::nullopt;
}

// Markers from the start of image on, each segment whole, up to the end of
// image that follows the last scan.
bool jpeg_whole(std::string_view data) {
  for (std::size_t at = 2; at + 1 < data.size();) {
    if (byte_at(data, at) != 0xFF) return false;
    unsigned char kind = byte_at(data, at + 1);
    if (kind == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (kind == 0xD9) return true;
    if (kind == 0xD8 || kind == 0x01 || (kind >= 0xD0 && kind <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > data.size()) return false;
    std::uint64_t length = big_endian(data, at + 2, 2);
    if (length < 2 || length > data.size() - at - 2) return false;
    at += 2 + length;
    if (kind == 0xDA) {
      std::optional<std::size_t> end = jpeg_scan_end(data, at);
      if (!end) return false;
      at = *end;
    }
  }
  return false;
}

// Data sub-blocks from `at`: the position after their terminator.
std::optional<std::size_t> gif_sub_blocks_end(std::string_view data, std::size_t at) {
  while (at < data.size()) {
    std::size_t size = byte_at(data, at);
    if (size == 0) return at + 1;
    at += 1 + size;
  }
  return std::nullopt;
}

std::size_t gif_color_table(unsigned char packed) {
  return (packed & 0x80) != 0 ? std::size_t{3} << ((packed & 0x07) + 1) : 0;
}

// The blocks after the screen descriptor, each whole, up to the trailer.
bool gif_whole(std::string_view data) {
  if (data.size() < 13) return false;
  std::size_t at = 13 + gif_color_table(byte_at(data, 10));
  while (at < data.size()) {
    unsigned char block = byte_at(data, at);
    std::optional<std::size_t> end;
    if (block == 0x3B) return true;
    if (block == 0x21) {
      end = gif_sub_blocks_end(data, at + 2);
    } else if (block == 0x2C) {
      if (at + 10 > data.size()) return false;
      end = gif_sub_blocks_end(data, at + 10 + gif_color_table(byte_at(data, at + 9)) + 1);
    } else {
      return false;
    }
    if (!end) return false;
    at = *end;
  }
  return false;
}

// Top-level boxes, each whole, to the end of the data.
bool iso_boxes_whole(std::string_view data) {
  for (std::size_t at = 0; at < data.size();) {
    if (data.size() - at < 8) return false;
    std::uint64_t size = big_endian(data, at, 4);
    if (size == 0) return true;  // the last box runs to the end
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) return false;
      size = big_endian(data, at + 8, 8);
      header = 16;
    }
    if (size < header || size > data.size() - at) return false;
    at += size;
  }
  return true;
}

}  // namespace

bool image_is_whole(std::string_view data) {
  std::optional<std::string> mime = image_sniff_mime(data);
  if (!mime) return true;
  if (*mime == "image/png") return png_whole(data);
  if (*mime == "image/jpeg") return jpeg_whole(data);
  if (*mime == "image/gif") return gif_whole(data);
  if (*mime == "image/webp") return data.size() >= 12 && data.size() - 8 >= little_endian(data, 4, 4);
  if (*mime == "image/bmp") return data.size() >= 6 && data.size() >= little_endian(data, 2, 4);
  return iso_boxes_whole(data);
}

}  // namespace vesk
