#pragma once
// The RIFF container of a WebP file: lossless or lossy, alpha, size,
// animation (frames, loop count, durations) and the ICC profile, read from
// the chunk headers without decoding anything.
#include <filesystem>
#include <optional>
#include <vector>

#include "app/info/images/image_bytes.h"

namespace vesk {

struct WebpInfo {
  std::optional<bool> lossless;  // kind of the first bitstream chunk met
  bool alpha = false;
  std::optional<long long> width;  // canvas size, else the first bitstream's
  std::optional<long long> height;
  bool animated = false;          // the VP8X animation flag
  int frames = 0;                 // ANMF chunks; 1 for a still image
  std::optional<int> loop;        // ANIM loop count as stored (0 = endless)
  std::vector<int> durations;     // milliseconds per ANMF chunk
  std::optional<ByteString> icc;  // the ICCP payload
};

constexpr uint64_t kWebpPrefixBytes = uint64_t{64} * 1024 * 1024;

// nullopt when the file cannot be read or is not a WebP.
std::optional<WebpInfo> media_info_webp_info(const std::filesystem::path& path);
std::optional<WebpInfo> webp_info_of(ImagePrefix& data);

}  // namespace vesk
