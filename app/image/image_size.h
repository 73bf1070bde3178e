#pragma once
// The two base edits that change a picture's size (crop to a ratio, limit
// of the longer side) as the conversion reads them, and the size the base
// chain will give a source, estimated without running ffmpeg (rounded down
// at each step, so a limit chosen from it stays safe).
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::array<std::string_view, 8> kImageCropRatios = {"1:1", "4:3",  "3:4",  "3:2",
                                                                     "2:3", "16:9", "9:16", "4:5"};
inline constexpr int kImageMaxEdgeLow = 16;
inline constexpr int kImageMaxEdgeHigh = 16384;
// The largest side a WebP output may have.
inline constexpr int kWebpMaxEdge = 16383;

struct ImageSize {
  long long width = 0;
  long long height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The requested longer side: the value's text read whole as a whole number
// from 16 to 16384; nullopt for anything else (no limit, never clamped).
std::optional<int> image_max_edge(const Json& value);

// The (a, b) of a crop ratio "a:b" of kImageCropRatios (exact text); nullopt otherwise.
std::optional<std::pair<int, int>> image_crop_ratio(const Json& value);

// The size after rotation ("cw90"/"ccw90" swap the sides), crop ratio and
// edge limit, each side at least 1 where a step applies.
ImageSize image_output_size(const Json& params, long long width, long long height);

// A conversion's own progress (0 to 100) placed in its share of the bar:
// start + pct / 100 * (end - start), not clamped.
double outer_scale(std::pair<double, double> range, double pct);

}  // namespace vesk
