/*
 * Parses a crop text into a zone and writes a zone as an ffmpeg crop filter. The text is split at
 * colons, then the count, the range and the whole-picture case are checked before the far edges
 * are clipped.
 */
#include "app/image/frame_crop.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "app/core/number_text.h"

namespace vesk {

namespace {

// "%g": six significant digits, no trailing zeros, whatever the locale.
std::string general(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

std::optional<CropZone> frame_crop_value(const Json& raw) {
  if (!raw.is_string() || raw.get<std::string>().empty()) return std::nullopt;
  const std::string& text = raw.get_ref<const std::string&>();
  std::vector<double> values;
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    std::optional<double> v = parse_number_text(text.substr(start, colon == std::string::npos ? colon : colon - start));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    values.push_back(*v);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (values.size() != 4) return std::nullopt;
  double x = values[0], y = values[1], w = values[2], h = values[3];
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1.0001 || y + h > 1.0001) return std::nullopt;
  // Only the size needs testing: with both sides at least 0.9999, the range check above leaves x
  // and y at about 0.0002 or less.
  if (w >= 0.9999 && h >= 0.9999) return std::nullopt;
  // For example "0.5:0:0.50005:1" passes the tolerance with a right edge of 1.00005, and its width
  // becomes 0.5.
  w = std::min(w, 1 - x);
  h = std::min(h, 1 - y);
  if (w <= 0 || h <= 0) return std::nullopt;  // starts on the far edge: nothing left to keep
  return CropZone{x, y, w, h};
}

std::string frame_crop_filter(const CropZone& z) {
  // ffmpeg takes the size before the position, so the zone 0.1:0.2:0.5:0.25 becomes
  // "crop=iw*0.5:ih*0.25:iw*0.1:ih*0.2".
  return "crop=iw*" + general(z.width) + ":ih*" + general(z.height) + ":iw*" + general(z.x) + ":ih*" + general(z.y);
}

}  // namespace vesk
