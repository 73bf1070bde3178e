/*
 * Predicts GIF sizes and picks gifsicle lossy levels by arithmetic alone. The size estimate
 * multiplies pixels, frames and a factor for each setting. The two lossy functions treat size as a
 * power of lossy + kGifLossyModelOffset, a straight line in logarithms: one stays inside a
 * bracket, the other may go beyond its points.
 */
#include "app/gif/gif_size_model.h"

#include <algorithm>
#include <cmath>

#include "app/core/text.h"

namespace vesk::gif {

namespace {

constexpr double kMb = 1048576.0;
constexpr double kBytesPerPixelPerFrame = 0.35682;
constexpr double kLossyA = 14.6;
constexpr double kLossyB = 18.4;
constexpr double kLossyC = 0.206;
// Equals kLossyA / kLossyB + kLossyC, the curve at lossy 0, so the factor starts from 1 without a
// jump.
constexpr double kLossyNormaliser = 0.9994782608695653;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

double dither_factor(const std::string& dither) {
  std::string d = to_lower_ascii(dither);
  // Matching parts of the text lets "dither=sierra2_4a" and "sierra2_4a" count alike; unknown
  // names weigh as much as sierra.
  if (contains(d, "floyd")) return 0.886;
  if (contains(d, "sierra")) return 1.0;
  if (contains(d, "bayer")) return 0.627;
  if (contains(d, "none") || d.empty()) return 0.562;
  return 1.0;
}

double optimize_factor(const std::string& optimize) {
  std::string o = to_lower_ascii(optimize);
  return contains(o, "single") || contains(o, "o1") ? 1.054 : 1.0;
}

// Ties to the even integer.
double nearest(double v) { return std::nearbyint(v); }

}  // namespace

double estimate_gif_size_mb(const GifSizeModelInput& in) {
  if (in.duration_sec <= 0) return 0;
  double aspect = 16.0 / 9.0;
  if (in.src_width && in.src_height && *in.src_width != 0 && *in.src_height != 0)
    aspect = static_cast<double>(*in.src_width) / *in.src_height;
  double width = nearest(in.height * aspect);
  // Colours count by their bits: 256 give 1, 64 give 0.75. The minimum of 2 keeps the factor above
  // 0.
  double color_factor = std::log2(std::max(2.0, in.colors)) / 8.0;
  double lossy_factor = in.lossy > 0 ? (kLossyA / (in.lossy + kLossyB) + kLossyC) / kLossyNormaliser : 1.0;
  double bytes_per_frame = width * in.height * color_factor * dither_factor(in.dither) * optimize_factor(in.optimize) *
                           kBytesPerPixelPerFrame * lossy_factor;
  return bytes_per_frame * (in.fps * in.duration_sec) / kMb;
}

int interpolated_lossy_guess(int lo, double size_lo, int hi, double size_hi, double target_mb) {
  int midpoint = static_cast<int>(std::floor((lo + hi) / 2.0));
  if (size_lo <= size_hi || size_lo <= 0 || size_hi <= 0 || hi <= lo) return midpoint;
  double log_lo = std::log(size_lo);
  double log_hi = std::log(size_hi);
  if (log_lo == log_hi) return midpoint;
  double a = std::log(lo + kGifLossyModelOffset);
  double b = std::log(hi + kGifLossyModelOffset);
  double frac = (log_lo - std::log(std::max(target_mb, 0.000001))) / (log_lo - log_hi);
  frac = std::min(std::max(frac, 0.02), 0.98);
  // With lo 20 at 12 MB, hi 200 at 6 MB and a target of 8 MB, frac is about 0.585 and the guess
  // 79, where the midpoint would be 110.
  double guess = nearest(std::exp(a + frac * (b - a)) - kGifLossyModelOffset);
  // For hi = lo + 1 no level lies between, and the result is lo.
  return static_cast<int>(std::min<double>(std::max<double>(guess, lo + 1), hi - 1));
}

std::optional<int> extrapolated_lossy(int l1, double s1, int l2, double s2, double target_mb) {
  // Nearly equal sizes would give a slope close to 0, and the division by it below would run away.
  if (s1 <= 0 || s2 <= 0 || s1 <= s2 * 1.0001 || l2 <= l1 || target_mb <= 0) return std::nullopt;
  double a = std::log(l1 + kGifLossyModelOffset);
  double b = std::log(l2 + kGifLossyModelOffset);
  double slope = (std::log(s2) - std::log(s1)) / (b - a);
  double guess = std::exp(a + (std::log(target_mb) - std::log(s1)) / slope) - kGifLossyModelOffset;
  // Past the range of an int the level is as good as endless.
  if (!std::isfinite(guess) || std::fabs(guess) > 1e9) return std::nullopt;
  return static_cast<int>(nearest(guess));
}

}  // namespace vesk::gif
