/*
 * Turns loosely typed JSON settings into values a conversion can use, and derives the output's
 * duration and the memory a reversal needs. Unusable speeds and directions fall back to a default,
 * while an unusable crop becomes none, as does one that covers practically the whole picture.
 */
#include "app/gif/gif_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/core/number_text.h"

namespace vesk::gif {

namespace {

std::optional<double> number_of(const Json& raw) {
  if (raw.is_number()) return raw.get<double>();
  if (raw.is_string()) return parse_number_text(raw.get<std::string>());
  return std::nullopt;
}

constexpr double kCropTolerance = 1.0001;
constexpr double kWholePicture = 0.9999;

}  // namespace

double gif_speed_value(const Json& raw) {
  std::optional<double> v = number_of(raw);
  if (!v || !std::isfinite(*v) || *v <= 0) return 1.0;
  return std::min(kGifSpeedMax, std::max(kGifSpeedMin, *v));
}

std::string gif_direction_value(const Json& raw) {
  if (raw.is_string())
    for (const char* d : kGifDirections)
      if (raw.get<std::string>() == d) return d;
  return "forward";
}

std::optional<CropZone> gif_crop_value(const Json& raw) {
  if (!raw.is_string() || raw.get<std::string>().empty()) return std::nullopt;
  std::vector<std::string> pieces;
  std::string text = raw.get<std::string>();
  // Empty pieces are kept, so "0:0:1:1:" splits into five and is refused.
  for (size_t start = 0;;) {
    size_t colon = text.find(':', start);
    pieces.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (pieces.size() != 4) return std::nullopt;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    std::optional<double> n = parse_number_text(pieces[i]);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = *n;
  }
  auto [x, y, w, h] = v;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > kCropTolerance || y + h > kCropTolerance) return std::nullopt;
  if (w >= kWholePicture && h >= kWholePicture) return std::nullopt;
  // A zone starting on the far edge has nothing left once clipped.
  if (x >= 1 || y >= 1) return std::nullopt;
  return CropZone{x, y, std::min(w, 1 - x), std::min(h, 1 - y)};
}

// A 10 s source at speed 2 lasts 5 s, and 10 s as a boomerang, which plays it both ways.
double gif_output_duration(double source_duration, double speed, const std::string& direction) {
  double d = source_duration / speed;
  return direction == "boomerang" ? d * 2 : d;
}

double gif_reverse_memory_bytes(double source_duration, double speed, double fps, double short_side,
                                double long_over_short) {
  // At least one frame is counted, however short the clip. 4 s at 15 fps and speed 2 make 30
  // frames; a short side of 100 and a ratio of 1.5 give 15000 pixels each, 450000 in all before
  // the bytes per pixel.
  double frames = std::max(1.0, fps * source_duration / speed);
  return frames * short_side * (short_side * long_over_short) * kGifReverseBytesPerPixel;
}

}  // namespace vesk::gif
