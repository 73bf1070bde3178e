#pragma once
// Lowering a GIF's tier (frame rate, height, colours) when gifsicle alone
// cannot reach a size limit: the least degraded tier whose predicted
// lossless size fits under a ceiling, frame rate first for calm content and
// height first for lively or unmeasured content, colours last; and the
// measure of a rendered GIF's motion that picks the order.
#include <filesystem>
#include <optional>
#include <string>

#include "app/gif/gif_render.h"

namespace vesk::gif {

inline constexpr int kGifHeightOptions[] = {1080, 720, 480, 360, 240};
inline constexpr int kGifFpsOptions[] = {30, 24, 20, 15, 12, 10, 8};
inline constexpr int kGifColorOptions[] = {256, 128, 64, 32};
// Mean luma difference between frames (0..255) below which content is calm.
inline constexpr double kGifMotionThreshold = 2.0;

// What the size model knows of a conversion, and the tier as asked (never
// exceeded by a reduction).
struct GifTierModel {
  double duration = 0;
  std::string dither;
  std::string optimize;
  std::optional<int> src_width;
  std::optional<int> src_height;
  GifTier original;

  // Predicted lossless megabytes of a tier.
  double lossless_mb(int height, int fps, int colors) const;
};

// The tier reached from `cur` by lowering axes in order until the lossless
// prediction fits under `ceiling_mb`; may equal `cur` (lossy is kept).
GifTier compute_reduced_tier(const GifTierModel& model, const GifTier& cur, double ceiling_mb,
                             std::optional<double> motion, bool allow_colors = true);

// Mean inter-frame luma difference of the GIF at `gif_path` on a 160 px grey
// copy; none when ffmpeg fails or prints no figure (60 s at most).
std::optional<double> measure_motion(const std::filesystem::path& gif_path);

}  // namespace vesk::gif
