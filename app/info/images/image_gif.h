#pragma once
// GIF block structure: frame count, per-frame delays, loop count and
// whether the first image declares a transparent colour. No pixel data is
// decoded; colour tables and data sub-blocks are skipped by their sizes.
#include <filesystem>
#include <optional>
#include <vector>

#include "app/info/images/image_bytes.h"

namespace vesk {

struct GifInfo {
  int frames = 0;           // image descriptors met (at least 1)
  std::vector<int> delays;  // centiseconds per image; below 2 stored as 10
  std::optional<int> loop;  // last looping extension's count (0 = endless)
};

constexpr uint64_t kGifTransparencyPrefixBytes = uint64_t{4} * 1024 * 1024;
constexpr uint64_t kGifInfoPrefixBytes = uint64_t{64} * 1024 * 1024;

// Whether the first image's graphic control extension sets the transparent
// flag; nullopt when nothing decides (not a GIF, cut short, unreadable).
std::optional<bool> media_info_gif_has_transparency(const std::filesystem::path& path);
std::optional<bool> gif_has_transparency_of(ImagePrefix& data);

// nullopt when the file is not a readable GIF or holds no image.
std::optional<GifInfo> media_info_gif_info(const std::filesystem::path& path);
std::optional<GifInfo> gif_info_of(ImagePrefix& data);

}  // namespace vesk
