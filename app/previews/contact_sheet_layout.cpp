/*
 * Works out the grid of a contact sheet and the size of its thumbnails from the video's shape. The
 * one-argument contact_sheet_layout picks columns and rows by aspect ratio and passes them to the
 * other overload, which clamps them and derives the sizes. Odd or missing facts lead to a 16:9
 * shape and not to an error.
 */
#include "app/previews/contact_sheet_layout.h"

#include <algorithm>
#include <cmath>

#include "app/core/json_values.h"
#include "app/core/number_text.h"

namespace vesk {

namespace {

constexpr double kFallbackAspect = 16.0 / 9.0;

// Half to even, as the grid's sizes are specified.
int rounded(double v) { return static_cast<int>(std::nearbyint(v)); }

std::optional<double> aspect_number(const Json& value) {
  if (!json_truthy(value)) return std::nullopt;
  if (value.is_boolean()) return 1.0;
  if (value.is_string()) return parse_number_text(value.get_ref<const std::string&>());
  return json_number_value(value);
}

// An integer as Python's int() reads it: whole numbers, floats truncated,
// digit texts; nothing for anything else.
std::optional<long long> integer_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Stays below the long long limit of about 9.22e18, since casting a larger double, an infinity
    // or NaN is undefined.
    if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (value.is_string()) return parse_whole_number_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

// The display aspect comes first because it accounts for non-square pixels: 720x576 shown as 16:9
// would be 1.25 by its size alone.
double source_aspect(const Json& video) {
  std::optional<double> aspect = aspect_number(json_member(video, "displayAspect"));
  if (aspect && std::isfinite(*aspect) && *aspect > 0) return *aspect;
  auto w = integer_of(json_member(video, "width"));
  auto h = integer_of(json_member(video, "height"));
  if (!w || !h) return kFallbackAspect;
  if (*w > 0 && *h > 0) return static_cast<double>(*w) / static_cast<double>(*h);
  return kFallbackAspect;
}

}  // namespace

int contact_sheet_thumb_height(const Json& video, int thumb_w) {
  double aspect = source_aspect(video);
  int h = rounded(thumb_w / aspect);
  // The largest aspect gives the smallest height, so it is the lower bound.
  h = std::max(rounded(thumb_w / kContactSheetMaxAspect), std::min(rounded(thumb_w / kContactSheetMinAspect), h));
  // Rounds an odd height up, 213 to 214, as 4:2:0 video needs even sizes.
  return h + (h % 2);
}

ContactSheetLayout contact_sheet_layout(const Json& video) {
  // Uses the shape after clamping: 16:9 gives height 900 and ratio 1.78, so 5 by 4; a square gives
  // 1.0, so 6 by 3.
  double ratio = 1600.0 / contact_sheet_thumb_height(video, 1600);
  if (ratio >= 1.2) return contact_sheet_layout(video, 5, 4);
  if (ratio >= 0.8) return contact_sheet_layout(video, 6, 3);
  return contact_sheet_layout(video, 10, 2);
}

ContactSheetLayout contact_sheet_layout(const Json& video, int cols, int rows) {
  // Also keeps a zero from reaching the division below.
  cols = std::clamp(cols, 1, kContactSheetMaxGridSide);
  rows = std::clamp(rows, 1, kContactSheetMaxGridSide);
  int thumb_w = kContactSheetW / cols;
  return {cols, rows, thumb_w, contact_sheet_thumb_height(video, thumb_w)};
}

}  // namespace vesk
