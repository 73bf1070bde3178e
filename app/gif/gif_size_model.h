#pragma once
// Closed-form models of the size search. The size model predicts a GIF's
// size from its geometry alone: its absolute figures can be far off, but the
// ratio of two predictions for one content is close, so the search only
// ever sets a prediction against a size it measured. The lossy model places
// the next gifsicle trial on a straight line in log(size) over
// log(lossy + kGifLossyModelOffset) through two measured points. Pure.
#include <optional>
#include <string>

namespace vesk::gif {

inline constexpr int kGifLossyModelOffset = 3;

struct GifSizeModelInput {
  double duration_sec = 0;
  double fps = 0;
  double height = 0;
  double colors = 256;
  double lossy = 0;
  std::string dither = "sierra2_4a";
  std::string optimize = "full";
  std::optional<int> src_width;
  std::optional<int> src_height;
};

// Predicted megabytes (of 1048576 bytes); 0 for a duration of 0 or less.
double estimate_gif_size_mb(const GifSizeModelInput& in);

// A level strictly inside the bracket (lo missed, hi met) where the line
// through both points reaches the target; the midpoint for a degenerate
// bracket.
int interpolated_lossy_guess(int lo, double size_lo, int hi, double size_hi, double target_mb);
// The level at which the line through two measured points (the first the
// larger) reaches the target, anywhere; none when the points allow no
// conclusion or the figure overflows.
std::optional<int> extrapolated_lossy(int l1, double s1, int l2, double s2, double target_mb);

}  // namespace vesk::gif
