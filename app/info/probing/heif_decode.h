#pragma once
// HEIF pictures decoded by libheif's heif-convert into a PNG, for the tools
// that read no HEIF (Debian's ffmpeg): the conversion, the thumbnail and
// the preview.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/private_temp.h"

namespace vesk {

// True for a name ending in .heic, .heif or .hif (any case).
bool has_heif_name(const std::filesystem::path& path);

// A HEIF decoded by heif-convert: the PNG and its private folder, removed
// with the object.
struct DecodedHeif {
  PrivateTempDir folder;
  std::filesystem::path png;
};

inline constexpr std::chrono::seconds kHeifDecodeLimit{120};

// nullopt when heif-convert is missing, fails, writes no PNG or runs past
// `limit`.
std::optional<DecodedHeif> decode_heif(const std::filesystem::path& source,
                                       std::chrono::milliseconds limit = kHeifDecodeLimit);

// The ffmpeg filter that shows the decoded PNG as the photo's EXIF
// orientation says, for a file without the display transform that libheif
// applies itself ("transpose=clock"...); "" when there is nothing to do.
std::string heif_orientation_filter(const std::filesystem::path& source);

}  // namespace vesk
