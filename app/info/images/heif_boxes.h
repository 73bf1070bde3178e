#pragma once
// What the ISO base media boxes of a HEIF/AVIF file say of its primary
// item, read without decoding anything: its coding ("hvc1", "av01",
// "grid"), its size ("ispe"), its bits per channel ("pixi") and its display
// transform, the "irot" (a turn) and "imir" (a mirror) properties that a
// decoder applies without saying which.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/info/images/image_bytes.h"

namespace vesk {

// The stored picture turned counter-clockwise by `rotation`, then, when
// `mirrored`, its left and right swapped: every order of the two
// properties comes down to that form.
struct HeifTransform {
  int rotation = 0;  // 0, 90, 180, 270
  bool mirrored = false;
};

struct HeifPrimary {
  std::string brand;       // the main brand of "ftyp"
  std::string item_type;   // "hvc1", "av01", "grid", ... (empty when not listed)
  std::int64_t width = 0;  // as coded ("ispe"); 0 when not given
  std::int64_t height = 0;
  std::vector<int> bits;       // per channel ("pixi"); empty when not given
  bool has_transform = false;  // an "irot" or "imir" property applies
  HeifTransform transform;
};

// nullopt when the file is no ISO base media file with a primary item.
std::optional<HeifPrimary> read_heif_primary(const std::filesystem::path& path);
std::optional<HeifPrimary> heif_primary_of(ImagePrefix& data);

// The EXIF orientation (1..8) that shows the picture as the transform does.
int heif_transform_orientation(const HeifTransform& transform);

}  // namespace vesk
