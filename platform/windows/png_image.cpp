/*
 * Builds a PNG in memory and turns finished bytes into text a page can load. encode_png_rgba
 * checks the size, puts a filter byte before the pixels of each row, compresses the rows in one go
 * and frames the parts through put_chunk. png_data_url does not depend on that: it encodes
 * whatever bytes it is given, and empty input gives the bare prefix.
 */
#include "platform/windows/png_image.h"

#include <zlib.h>

#include <stdexcept>

namespace vesk::windows {

namespace {

// Most significant byte first, as PNG requires: 258 is written as 00 00 01 02.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A chunk: length, type, data and the CRC of type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // Marks the spot after the length, because the checksum covers type and data but not the length.
  const std::size_t start = out.size();
  out.append(type);
  out.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string encode_png_rgba(std::uint32_t width, std::uint32_t height, std::string_view rgba) {
  constexpr std::uint32_t kLargest = 1U << 14;  // an icon or a thumbnail, never more
  if (width == 0 || height == 0 || width > kLargest || height > kLargest) {
    throw std::invalid_argument("PNG size out of range");
  }
  // With both sides at most 16384, row * height is at most 2^30, so it cannot overflow even a
  // 32-bit size.
  const std::size_t row = std::size_t{width} * 4;
  if (rgba.size() != row * height) throw std::invalid_argument("PNG pixels do not match the size");

  std::string raw;
  raw.reserve((row + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter type: none
    raw.append(rgba.substr(y * row, row));
  }
  // This bound is the worst case; compress2 overwrites it with the real size, and the buffer is
  // cut to that afterwards.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib cannot compress the picture");
  }
  packed.resize(packed_size);

  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header += '\x08';        // bit depth
  header += '\x06';        // colour type: RGBA
  header.append(3, '\0');  // deflate, adaptive filters, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

std::string png_data_url(std::string_view png) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string url = "data:image/png;base64,";
  url.reserve(url.size() + (png.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= png.size(); at += 3) {
    // The casts to unsigned bytes come first: a signed char above 0x7F would otherwise spread its
    // sign bits over the group.
    const std::uint32_t group = (static_cast<std::uint8_t>(png[at]) << 16) |
                                (static_cast<std::uint8_t>(png[at + 1]) << 8) | static_cast<std::uint8_t>(png[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) url += kAlphabet[(group >> shift) & 0x3F];
  }
  const std::size_t left = png.size() - at;
  if (left > 0) {
    // Absent bytes count as zero bits and show as '=': the single byte 0x4D gives "TQ==".
    std::uint32_t group = static_cast<std::uint8_t>(png[at]) << 16;
    if (left == 2) group |= static_cast<std::uint8_t>(png[at + 1]) << 8;
    url += kAlphabet[(group >> 18) & 0x3F];
    url += kAlphabet[(group >> 12) & 0x3F];
    url += left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    url += '=';
  }
  return url;
}

}  // namespace vesk::windows
