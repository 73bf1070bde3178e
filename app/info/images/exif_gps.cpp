/*
 * Builds the one-line position label of a photo from its GPS tags. Each coordinate is read as a
 * list of three numbers and folded into decimal degrees; without both there is no label.
 * Hemisphere letters are then added, and the altitude only when it reads as a number.
 */
#include "app/info/images/exif_gps.h"

#include "app/core/unicode_text.h"
#include "app/info/images/exif_tag_names.h"
#include "app/info/images/exif_values.h"

namespace vesk {
namespace {

std::string tag_text(const Json& tags, std::string_view name) {
  const Json* value = find_exif_tag(tags, name);
  if (!value) return {};
  return tag_value_text(*value).value_or("");
}

// Degrees, minutes and seconds added up; nullopt unless exactly three numbers.
std::optional<double> coord(const Json& tags, std::string_view key) {
  auto numbers = media_info_exif_numbers(tag_text(tags, "GPSInfo/" + std::string(key)));
  if (numbers.size() != 3) return std::nullopt;
  for (const auto& n : numbers)
    if (!n) return std::nullopt;
  // "48:1, 51:1, 2440:100" gives 48 + 51/60 + 24.4/3600, which prints as 48.85678 with five
  // decimals.
  return *numbers[0] + *numbers[1] / 60 + *numbers[2] / 3600;
}

// The first character of the reference tag, used as found.
std::string hemisphere(const Json& tags, std::string_view name, const char* fallback) {
  std::string ref = tag_text(tags, name);
  // The fallback serves twice: here for a missing or empty tag, and below for one that is blank
  // once trimmed.
  if (ref.empty()) ref = fallback;
  std::string letter = first_code_point(trim_unicode(ref));
  return letter.empty() ? fallback : letter;
}

}  // namespace

std::optional<std::string> media_info_gps_label(const Json& tags) {
  std::optional<double> lat = coord(tags, "GPSLatitude");
  std::optional<double> lon = coord(tags, "GPSLongitude");
  if (!lat || !lon) return std::nullopt;
  std::string line = fixed_decimal(*lat, 5) + "\u00B0 " + hemisphere(tags, "GPSInfo/GPSLatitudeRef", "N") + ", " +
                     fixed_decimal(*lon, 5) + "\u00B0 " + hemisphere(tags, "GPSInfo/GPSLongitudeRef", "E");
  std::optional<double> altitude = media_info_exif_number(tag_text(tags, "GPSInfo/GPSAltitude"));
  if (!altitude) return line;
  std::string ref = tag_text(tags, "GPSInfo/GPSAltitudeRef");
  // A missing reference counts as "0"; only an exact "1" after trimming puts the minus sign before
  // the altitude.
  bool below = trim_unicode(ref.empty() ? "0" : ref) == "1";
  return line + " \u00B7 " + (below ? "-" : "") + media_info_short_number(*altitude, 1) + " m";
}

}  // namespace vesk
