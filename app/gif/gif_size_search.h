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
