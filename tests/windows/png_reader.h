/*
 * Decodes just enough PNG to check the layer's own output. read_png walks the chunks, collects the
 * compressed data, inflates it with zlib and drops the filter byte before each row, which leaves
 * the pixels packed as RGBA. png_of_data_url undoes the Base64 of a data URL, and its result can
 * go straight into read_png. Failed checks throw, so a picture that is returned has passed them.
 */
#pragma once
// Reads back the PNG files the layer writes (8-bit RGBA, unfiltered rows):
// checks the signature, every chunk's CRC and the header, and gives the
// pixels. Throws std::runtime_error for anything else.
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::windows::test {

struct PngPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
  // The pixel at (x, y) as 0xRRGGBBAA.
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
    // With width 3, pixel (1, 0) starts at byte 4 and pixel (0, 1) at byte 12. Nothing checks the
    // range, so x and y must lie inside the picture.
    const std::size_t offset = (std::size_t{y} * width + x) * 4;
    std::uint32_t pixel = 0;
    // Without the cast a byte such as FF could be a negative char and set the bits above it.
    for (int i = 0; i < 4; ++i) pixel = (pixel << 8) | static_cast<std::uint8_t>(rgba[offset + i]);
    return pixel;
  }
};

// Reads the most significant byte first, as PNG stores its numbers: 00 00 01 00 gives 256.
inline std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("PNG cut short");
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

inline PngPicture read_png(std::string_view png) {
  if (png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) throw std::runtime_error("no PNG signature");
  PngPicture picture;
  std::string packed;
  std::string order;
  for (std::size_t at = 8; at < png.size();) {
    const std::uint32_t length = read_u32(png, at);
    // length counts the data alone; the 12 are the length field, the type and the CRC, 4 bytes
    // each.
    if (at + 12 + length > png.size()) throw std::runtime_error("PNG chunk cut short");
    // The CRC covers type and data but not the length. For the first chunk, at 8 with 13 bytes of
    // data, this is bytes 12 to 28, the CRC is at 29 and the next chunk at 33.
    const std::string_view typed = png.substr(at + 4, 4 + length);
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    if (read_u32(png, at + 8 + length) != crc) throw std::runtime_error("PNG chunk CRC");
    const std::string_view type = typed.substr(0, 4);
    const std::string_view data = typed.substr(4);
    order += std::string(type) + " ";
    if (type == "IHDR") {
      // The fixed bytes are depth 8, colour type 6 (RGBA), and zeros for compression, filter
      // method and no interlacing.
      if (data.size() != 13 || data.substr(8) != std::string_view("\x08\x06\x00\x00\x00", 5)) {
        throw std::runtime_error("not 8-bit RGBA");
      }
      picture.width = read_u32(data, 0);
      picture.height = read_u32(data, 4);
    } else if (type == "IDAT") {
      packed.append(data);
    }
    at += 12 + length;
  }
  // Also catches a missing, repeated or additional chunk, so the size has been read by the time it
  // is used below.
  if (order != "IHDR IDAT IEND ") throw std::runtime_error("PNG chunks: " + order);
  const std::size_t row = std::size_t{picture.width} * 4;
  // Each row has one filter byte in front: a 3 x 2 picture inflates to (12 + 1) * 2 = 26 bytes.
  std::string raw((row + 1) * picture.height, '\0');
  uLongf raw_size = static_cast<uLongf>(raw.size());
  // raw_size goes in as the room available and comes out as the bytes written. Too much data makes
  // uncompress fail, and too little shows in the size comparison.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size()) {
    throw std::runtime_error("PNG data does not inflate to its size");
  }
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // Filter type 0 means the row is stored as it is, so it can be copied without undoing
    // anything.
    if (raw[y * (row + 1)] != '\0') throw std::runtime_error("PNG row filter");
    picture.rgba.append(raw, y * (row + 1) + 1, row);
  }
  return picture;
}

// The PNG inside a "data:image/png;base64," URL.
inline std::string png_of_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (url.substr(0, kPrefix.size()) != kPrefix) throw std::runtime_error("not a PNG data URL");
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : url.substr(kPrefix.size())) {
    int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
    // Padding ends the data and the leftover bits are dropped: "Zg==" gives 12 bits, of which 8
    // make "f" and 4 remain.
    if (c == '=') break;
    if (value < 0) throw std::runtime_error("not Base64");
    // Old bits shift out at the top of group; that does no harm, as fewer than 8 are still waiting
    // at this point.
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace vesk::windows::test
