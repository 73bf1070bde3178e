#pragma once
// PNG chunks before the image data: interlacing (IHDR), density (pHYs), the
// embedded ICC profile and its name (iCCP), the sRGB flag and whether a
// transparency chunk (tRNS) is present. CRCs are not checked.
#include <filesystem>
#include <optional>
#include <string>

#include "app/info/images/image_bytes.h"

namespace vesk {

struct PngInfo {
  std::optional<DpiPair> dpi;
  std::optional<ByteString> icc;        // the inflated profile
  std::optional<std::string> icc_name;  // the name written in the iCCP chunk
  bool srgb = false;
  bool interlaced = false;
};

// An inflated profile larger than this counts as a failed inflation, so a
// compressed bomb cannot exhaust memory; compressed data is read up to twice that.
constexpr size_t kPngIccMaxBytes = size_t{16} * 1024 * 1024;

// True when a tRNS chunk stands before the first IDAT or IEND; false otherwise.
bool media_info_png_has_trns(const std::filesystem::path& path);
bool png_has_trns_of(ImagePrefix& data);

// nullopt when the file is not a PNG or cannot be read.
std::optional<PngInfo> media_info_png_info(const std::filesystem::path& path);
std::optional<PngInfo> png_info_of(ImagePrefix& data);

// Inflates a zlib stream (RFC 1950); bytes after the end of the stream are
// ignored. nullopt when the stream is damaged, incomplete, needs a preset
// dictionary or inflates to more than `max_output` bytes.
std::optional<ByteString> inflate_zlib(std::string_view compressed, size_t max_output);

}  // namespace vesk
