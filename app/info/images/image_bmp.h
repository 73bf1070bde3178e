#pragma once
// The compression method and density of a BMP file, from the first 54 bytes.
#include <filesystem>
#include <optional>
#include <string>

#include "app/info/images/image_bytes.h"

namespace vesk {

struct BmpInfo {
  std::string compression;     // "Lossless · RLE" or "Uncompressed"
  std::optional<DpiPair> dpi;  // nullopt when either stored resolution is 0
};

// nullopt when the file cannot be read, is not a BMP or is shorter than 46 bytes.
std::optional<BmpInfo> media_info_bmp_info(const std::filesystem::path& path);
std::optional<BmpInfo> bmp_info_of(ImagePrefix& data);

}  // namespace vesk
