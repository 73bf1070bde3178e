/*
 * Derives a short resolution badge from a picture's sides, and a frame rate with its constant or
 * variable mode from a stream's two rates. The two results are independent and keep no state.
 * Input that cannot be read gives an empty optional, not an error.
 */
#include "app/info/labels/media_labels_frame_rate.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/core/json_values.h"
#include "app/info/labels/media_labels_primitives.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

// Missing, empty or zero sizes count as 0; nullopt when unreadable.
std::optional<std::int64_t> badge_side(const Json& value) {
  if (!json_truthy(value)) return 0;
  return whole_number_of(&value);
}

bool is_interlaced(const Json& stream) {
  const Json* order = member(stream, "field_order");
  if (!order || !order->is_string()) return false;
  const auto& text = order->get_ref<const std::string&>();
  return text == "tt" || text == "bb" || text == "tb" || text == "bt";
}

// In frames per second: 29.97 against 30 differs by 0.03 and is variable, 23.976 against 23.98 is
// constant.
constexpr double kRateTolerance = 0.01;

}  // namespace

std::optional<std::string> resolution_badge(const Json& width, const Json& height) {
  auto w = badge_side(width);
  auto h = badge_side(height);
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  std::int64_t long_side = std::max(*w, *h), short_side = std::min(*w, *h);
  // Going by the long side gives 1920x800 and the upright 1080x1920 the same "1080p"; 720x576
  // falls through to "576p".
  if (long_side >= 3840) return "4K";
  if (long_side >= 2560) return "1440p";
  if (long_side >= 1920) return "1080p";
  if (long_side >= 1280) return "720p";
  return std::to_string(short_side) + "p";
}

MediaFrameRate media_info_frame_rate(const Json& stream) {
  static const Json kNull;
  const Json* r_text = member(stream, "r_frame_rate");
  const Json* avg_text = member(stream, "avg_frame_rate");
  auto r = media_info_parse_rational(r_text ? *r_text : kNull);
  auto avg = media_info_parse_rational(avg_text ? *avg_text : kNull);
  MediaFrameRate result;
  if (avg && *avg > 0) result.rate = avg;
  else if (r && *r > 0) result.rate = r;
  if (r && avg && *r != 0 && *avg != 0) {
    // An interlaced stream may report its field rate as the base rate: 50 against an average of 25
    // passes the doubled comparison.
    bool constant =
        std::fabs(*r - *avg) < kRateTolerance || (is_interlaced(stream) && std::fabs(*r - 2 * *avg) < kRateTolerance);
    result.mode = constant ? "CFR" : "VFR";
  }
  return result;
}

}  // namespace vesk
