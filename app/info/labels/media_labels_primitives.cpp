/*
 * Formats single probed values for display, or returns nullopt when there is nothing worth
 * showing. Tag lookup passes its match to the general cleaning function, so both agree on what
 * counts as blank. Byte counts are scaled first, then rounded, and only then turned into text.
 */
#include "app/info/labels/media_labels_primitives.h"

#include <charconv>

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/exif_values.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

// printf's "%g": six significant digits, no trailing zeros, an exponent from
// a million up.
std::string general_number(double value) {
  char buf[64];
  // to_chars writes no terminating zero, so the string is built from the returned end pointer;
  // unlike printf it ignores the locale.
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6).ptr;
  return std::string(buf, end);
}

}  // namespace

void to_json(Json& j, const MediaInfoRow& row) { j = Json{{"label", row.label}, {"value", row.value}}; }

std::optional<std::string> media_info_clean(const Json& value) {
  if (value.is_null()) return std::nullopt;
  std::string text = trim_unicode(text_of(value));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> media_info_clean_codec_tag(const Json& tag) {
  if (!tag.is_string()) return std::nullopt;
  std::string text = trim_unicode(tag.get_ref<const std::string&>());
  if (text.empty() || text.find('[') != std::string::npos) return std::nullopt;
  // The argument is a set of characters, not a prefix: "0x0000" and "0" consist of nothing else
  // and are dropped, while "avc1" and "0x0001" stay.
  if (text.find_first_not_of("0x") == std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> media_info_tag(const Json& tags, std::string_view key) {
  if (!tags.is_object()) return std::nullopt;
  const Json* found = nullptr;
  // The key must already be lower case, as only the map's names are lowered. The loop has no early
  // exit, so the last match wins, even when its value is blank and the result is nullopt.
  for (auto it = tags.begin(); it != tags.end(); ++it)
    if (to_lower_unicode(it.key()) == key) found = &it.value();
  return found ? media_info_clean(*found) : std::nullopt;
}

std::string media_info_fmt_bytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = bytes;
  int unit = 0;
  // Stops at TiB, the last unit, so larger counts simply grow: 1024 TiB stays as it is.
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    ++unit;
  }
  // The number of decimals is chosen on the unrounded value.
  int decimals = unit == 0 ? 0 : v < 10 ? 2 : v < 100 ? 1 : 0;
  // 1150 bytes are 1.123 KiB and show as "1.12 KiB". 10239 bytes are 9.999 KiB, so two decimals
  // are chosen, rounding gives 10, and the dropped zeros leave "10 KiB".
  return general_number(round_half_even(v, decimals)) + " " + kUnits[unit];
}

std::string media_info_fmt_nits(double value) { return media_info_short_number(value, 4) + " cd/m\u00B2"; }

std::optional<double> media_info_parse_rational(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  size_t slash = text.find('/');
  // Text without a slash is read as one plain number.
  if (slash == std::string::npos) return parse_number_text(text);
  auto numerator = parse_number_text(std::string_view(text).substr(0, slash));
  auto denominator = parse_number_text(std::string_view(text).substr(slash + 1));
  // A zero denominator, as in "0/0", is refused before the division; "30000/1001" gives about
  // 29.97.
  if (!numerator || !denominator || *denominator == 0.0) return std::nullopt;
  return *numerator / *denominator;
}

std::optional<std::string> media_info_language_name(std::string_view code) {
  if (code.empty()) return std::nullopt;
  // The lowered copy serves comparison only, so "ENG" finds English while an unknown code keeps
  // its case.
  std::string lower = to_lower_unicode(code);
  if (lower == "und" || lower == "zxx" || lower == "mis") return std::nullopt;
  for (const auto& [known, name] : kMediaInfoLanguageNames)
    if (known == lower) return std::string(name);
  return std::string(code);
}

std::optional<std::string> media_info_language_name(const Json& code) {
  if (!code.is_string()) return std::nullopt;
  // The explicit string_view selects the text overload; a std::string could convert to Json as
  // well.
  return media_info_language_name(std::string_view(code.get_ref<const std::string&>()));
}

}  // namespace vesk
