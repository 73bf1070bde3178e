#pragma once
// JPEG header facts the media prober does not give: JFIF density, the
// embedded ICC profile, an estimate of the encoder's quality setting, the
// frame type and the number of components. Only the marker segments before
// the first start-of-scan (within the first 4 MiB) are read.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/info/images/image_bytes.h"

namespace vesk {

struct JpegInfo {
  std::optional<DpiPair> dpi;      // JFIF density in dots per inch
  std::optional<ByteString> icc;   // APP2 profile chunks joined in order
  std::optional<int> quality;      // 1..100, from the first luminance table
  std::optional<std::string> sof;  // "Baseline", "Extended", "Progressive", "Lossless", "Other"
  std::optional<int> components;   // Nf of the start-of-frame segment
};

constexpr uint64_t kJpegPrefixBytes = uint64_t{4} * 1024 * 1024;

// nullopt when the file does not begin with SOI; a record with every field
// empty when the file cannot be opened or read.
std::optional<JpegInfo> media_info_jpeg_info(const std::filesystem::path& path);
std::optional<JpegInfo> jpeg_info_of(ImagePrefix& data);

// The quality setting (1..100) whose scaled standard luminance table lies
// nearest to `table` (64 values in natural order); nullopt unless 64 values.
std::optional<int> media_info_jpeg_quality(const std::vector<int>& table);

}  // namespace vesk
