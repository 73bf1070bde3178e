#pragma once
// The size-target search: the best GIF that weighs no more than the
// conversion's size limit. Quality is given away in a fixed order: first
// gifsicle's lossy level, searched by real trials on a lossless base GIF of
// the tier, then the tier itself (frame rate, height, colours), lowered by
// the compression measured on this content and by its motion, with at most
// kGifMaxStructuralRenders complete renders. Every decision that accepts a
// file rests on a measured size; the winning trial is the delivered file.
#include <filesystem>
#include <functional>
#include <optional>

#include "app/gif/gif_conversion.h"

namespace vesk::gif {

inline constexpr int kGifMaxStructuralRenders = 3;
inline constexpr int kGifMaxHopelessSkips = 2;
inline constexpr double kGifBestCaseLossyRatio = 0.2;
inline constexpr double kGifHopelessAssumedRatio = 0.45;
inline constexpr double kGifLastChanceMargin = 0.6;
inline constexpr double kGifProxyMinMegapixels = 250.0;
inline constexpr int kGifProxyHeight = 540;
inline constexpr double kGifProxyTargetCompensation = 0.92;

// A base render stopped because its partial file was already out of reach.
struct RenderAbort {
  double partial_mb = 0;  // written when it was stopped
  double fraction = 0;    // share of the output rendered, at most 1
  double est_mb = 0;      // the whole file, projected from the partial one
  double palette_s = 0;
  double gif_s = 0;
};

// The abort check of a base render at one progress line: `processed` seconds
// of the output's `duration` rendered and `partial_mb` on disk (none when its
// size could not be read). Stops (the record without its timings) only once
// 0.3 s are rendered and the partial file is strictly above `above_mb`.
std::optional<RenderAbort> render_out_of_reach(double processed, std::optional<double> partial_mb, double above_mb,
                                               double duration);

struct GifSizeSearchOptions {
  // How many trials of a base GIF may run at once; none: the machine's
  // processors and memory decide (parallel_slots).
  std::function<int(const std::filesystem::path& base)> slots;
};

// Delivers the pick to the request's output path and leaves its tier in
// `context.tier`. When no GIF fits, the smallest one made is delivered with
// a warning in the job log.
GifSizeSearchOutcome run_size_search(GifSizeSearchContext& context, const GifSizeSearchOptions& options = {});

}  // namespace vesk::gif
