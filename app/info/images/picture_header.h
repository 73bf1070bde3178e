#pragma once
// What a still picture's own header declares, read before anything decodes
// it: its format, size, sample depth and the pixel layout a decoder turns
// it into. The file is recognised by its signature, whatever its name:
// PNG (IHDR), JPEG (the first start of frame), WebP (VP8, VP8L, VP8X), GIF
// (the logical screen), BMP (the info header), TIFF (IFD0) and HEIF/AVIF
// (the primary item's boxes).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/info/images/image_bytes.h"

namespace vesk {

struct PictureHeader {
  std::string codec;  // as the media libraries name the decoder: "png", "mjpeg", "webp", "gif", "bmp", "tiff",
                      // "hevc", "av1"
  std::int64_t width = 0;
  std::int64_t height = 0;
  int bits = 8;        // bits per sample as stored (1, 2, 4, 8, 12, 16, ...)
  int channels = 3;    // samples per pixel as stored (a palette index counts as 3)
  bool alpha = false;  // the layout has an alpha channel
  bool palette = false;
  std::string pix_fmt;  // the decoder's output format ("rgba64be", "yuvj420p", "pal8", ...)
  // Bytes a decoder holds per pixel while it decodes: its output frame,
  // and for a progressive JPEG the coefficients it keeps for every sample
  // (at full size whatever the scale it outputs).
  double frame_bytes_per_pixel = 4;
  double coefficient_bytes_per_pixel = 0;

  // At 1 / 2^reduction of the size in each direction (a JPEG's reduced decode).
  double decode_bytes(int reduction = 0) const {
    double scale = 1.0 / static_cast<double>(1 << (2 * reduction));
    return static_cast<double>(width) * static_cast<double>(height) *
           (frame_bytes_per_pixel * scale + coefficient_bytes_per_pixel);
  }
};

// nullopt when the file is no picture of these formats, its header is cut
// short or declares no size, or it cannot be read.
std::optional<PictureHeader> read_picture_header(const std::filesystem::path& path);
std::optional<PictureHeader> picture_header_of(ImagePrefix& data);

}  // namespace vesk
