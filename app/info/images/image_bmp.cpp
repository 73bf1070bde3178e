/*
 * Parses a BMP header out of a prefix clipped to 54 bytes: the file entry point opens the prefix
 * and hands it to the parser, which reads fixed little-endian offsets.
 */
#include "app/info/images/image_bmp.h"

namespace vesk {

constexpr uint64_t kBmpHeaderBytes = 54;

std::optional<BmpInfo> bmp_info_of(ImagePrefix& data) {
  if (data.bytes(0, 2) != "BM" || data.size() < 46) return std::nullopt;
  uint64_t method = data.le(30, 4), x = data.le(38, 4), y = data.le(42, 4);
  BmpInfo info;
  // 1 and 2 are the 8-bit and 4-bit run-length encodings.
  info.compression = method == 1 || method == 2 ? "Lossless \u00B7 RLE" : "Uncompressed";
  // A stored 2835 becomes 72 dpi.
  if (x > 0 && y > 0) info.dpi = dpi_from_pixels_per_metre(x, y);
  return info;
}

std::optional<BmpInfo> media_info_bmp_info(const std::filesystem::path& path) {
  return read_image_prefix(path, kBmpHeaderBytes, std::optional<BmpInfo>(), bmp_info_of);
}

}  // namespace vesk
