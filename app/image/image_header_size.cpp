/*
 * Reads size and alpha from a bounded prefix of the file by checking signatures and walking fixed
 * offsets. Both public functions open the file themselves through read_image_prefix() and share
 * the PNG and JPEG parsers, which return nullopt as soon as the bytes do not fit the format.
 */
#include "app/image/image_header_size.h"

#include "app/info/images/image_bytes.h"
#include "app/info/images/image_png.h"

namespace vesk {

namespace {

// The bound on what is read. It leaves room for the large metadata segments that can stand before
// a JPEG's frame header.
constexpr uint64_t kHeaderPrefixBytes = uint64_t{4} * 1024 * 1024;

std::optional<ImageSize> png_size(ImagePrefix& data) {
  // The 24 bytes are the signature (0-7), the chunk length (8-11), "IHDR" (12-15), the width
  // (16-19) and the height (20-23).
  if (!data.holds(0, 24) || data.bytes(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || data.bytes(12, 4) != "IHDR")
    return std::nullopt;
  return ImageSize{static_cast<long long>(data.be(16, 4)), static_cast<long long>(data.be(20, 4))};
}

// Start-of-frame markers: C0-CF but DHT (C4), JPG (C8) and DAC (CC).
bool is_start_of_frame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks from segment to segment and never searches for marker bytes, because a thumbnail inside a
// metadata segment has a frame header of its own with the wrong size.
std::optional<ImageSize> jpeg_size(ImagePrefix& data) {
  if (data.at(0) != 0xFF || data.at(1) != 0xD8) return std::nullopt;
  uint64_t pos = 2;
  while (data.holds(pos, 4)) {
    if (data.at(pos) != 0xFF) return std::nullopt;
    uint8_t marker = data.at(pos + 1);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end, or image data before any frame
    uint64_t length = data.be(pos + 2, 2);
    // The length includes its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    if (is_start_of_frame(marker)) {
      if (!data.holds(pos + 4, 5)) return std::nullopt;
      // After the length comes one byte of sample precision, then the height and only then the
      // width, hence the reversed offsets.
      return ImageSize{static_cast<long long>(data.be(pos + 7, 2)), static_cast<long long>(data.be(pos + 5, 2))};
    }
    // The marker's two bytes are not part of the length: a segment at 2 with length 16 puts the
    // next one at 20.
    pos += 2 + length;
  }
  return std::nullopt;
}

// PNG colour types: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
std::optional<bool> png_alpha(ImagePrefix& data) {
  if (!png_size(data) || !data.holds(25, 1)) return std::nullopt;
  // The colour type follows the bit depth, which is at byte 24.
  uint8_t colour = data.at(25);
  if (colour == 3 || colour == 4 || colour == 6) return true;
  if (colour != 0 && colour != 2) return std::nullopt;
  if (png_has_trns_of(data)) return std::nullopt;
  return false;
}

}  // namespace

std::optional<bool> image_header_alpha(const std::filesystem::path& path) {
  return read_image_prefix(path, kHeaderPrefixBytes, std::optional<bool>(),
                           [](ImagePrefix& data) -> std::optional<bool> {
                             // A file with the PNG signature is settled by the PNG rules alone,
                             // even when they give no answer.
                             if (data.holds(0, 24) && data.bytes(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
                               return png_alpha(data);
                             // The size is only a test here: a JPEG counts as one once its frame
                             // header has been found.
                             if (jpeg_size(data)) return false;
                             return std::nullopt;
                           });
}

std::optional<ImageSize> image_header_size(const std::filesystem::path& path) {
  return read_image_prefix(path, kHeaderPrefixBytes, std::optional<ImageSize>(),
                           [](ImagePrefix& data) -> std::optional<ImageSize> {
                             if (auto png = png_size(data)) return png;
                             return jpeg_size(data);
                           });
}

}  // namespace vesk
