/*
 * Estimates the size a picture will have after its base edits, and reads the two edits that need
 * parsing. Rotation comes first, then the crop, then the edge limit, and each step works on the
 * sides the previous one left. An edit that is absent or not recognised leaves the size alone.
 */
#include "app/image/image_size.h"

#include <algorithm>

#include "app/core/number_text.h"
#include "app/image/image_options.h"

namespace vesk {

namespace {

std::string member_text(const Json& params, const char* key, const char* fallback) {
  if (!params.is_object()) return fallback;
  auto it = params.find(key);
  return it == params.end() ? std::string(fallback) : image_param_text(*it);
}

}  // namespace

std::optional<int> image_max_edge(const Json& value) {
  // Reals and booleans stop here; the text "1920" and the number 1920 read alike. The range check
  // below also keeps the cast to int from overflowing.
  if (!value.is_string() && !value.is_number_integer()) return std::nullopt;
  std::optional<long long> n = parse_whole_number_text(image_param_text(value));
  if (!n || *n < kImageMaxEdgeLow || *n > kImageMaxEdgeHigh) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<std::pair<int, int>> image_crop_ratio(const Json& value) {
  std::string text = image_param_text(value);
  for (std::string_view ratio : kImageCropRatios) {
    if (text != ratio) continue;
    size_t colon = ratio.find(':');
    return std::pair{std::stoi(std::string(ratio.substr(0, colon))), std::stoi(std::string(ratio.substr(colon + 1)))};
  }
  return std::nullopt;
}

ImageSize image_output_size(const Json& params, long long w, long long h) {
  std::string rotate = member_text(params, "rotate", "none");
  if (rotate == "cw90" || rotate == "ccw90") std::swap(w, h);
  if (auto ratio = image_crop_ratio(Json(member_text(params, "crop_ratio", "original")))) {
    auto [a, b] = *ratio;
    // Both sides are worked out from the old pair before either is assigned. 1920x1080 at "4:3"
    // gives min(1920, 1440) = 1440 by min(1080, 1440) = 1080.
    long long new_w = std::max(1LL, std::min(w, h * a / b));
    long long new_h = std::max(1LL, std::min(h, w * b / a));
    w = new_w, h = new_h;
  }
  std::optional<int> limit =
      params.is_object() && params.contains("max_edge") ? image_max_edge(params["max_edge"]) : std::nullopt;
  // Only shrinks: 4000x3000 with a limit of 1000 scales by 0.25 to 1000x750, and a smaller picture
  // stays as it is.
  if (limit && std::max(w, h) > *limit) {
    double s = static_cast<double>(*limit) / static_cast<double>(std::max(w, h));
    w = std::max(1LL, static_cast<long long>(static_cast<double>(w) * s));
    h = std::max(1LL, static_cast<long long>(static_cast<double>(h) * s));
  }
  return {w, h};
}

double outer_scale(std::pair<double, double> range, double pct) {
  return range.first + (pct / 100.0) * (range.second - range.first);
}

}  // namespace vesk
