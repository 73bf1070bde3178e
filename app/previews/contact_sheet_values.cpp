/*
 * Turns raw record values into the display texts of the sheet. Sizes, bit rates and sampling rates
 * pass through positive_number, which builds on sheet_value_empty; durations read their number
 * separately, because a length of zero is still shown, as "00:00". Both time functions end in
 * clock_text.
 */
#include "app/previews/contact_sheet_values.h"

#include <cmath>
#include <cstdio>

#include "app/core/json_values.h"
#include "app/core/number_text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

std::string two_digits(long long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

std::string clock_text(long long h, long long m, long long s, bool show_hours) {
  std::string out = show_hours ? std::to_string(h) + ":" : std::string();
  return out + two_digits(m) + ":" + two_digits(s);
}

// A positive number out of a record value, or nothing (empty, negative, no number).
std::optional<double> positive_number(const Json& value) {
  if (sheet_value_empty(value) || value.is_boolean()) return std::nullopt;
  auto v = json_number_value(value);
  // Written as a negated comparison so that NaN is rejected along with zero and negative numbers.
  if (!v || !(*v > 0)) return std::nullopt;
  return v;
}

// %g of `v` after rounding it to `decimals` (ties to even on the exact double).
std::string rounded_general(double v, int decimals) {
  // Reading the rounded text back lets %g drop trailing zeros: 1.5 with two decimals goes through
  // "1.50" to "1.5", and 2 gives "2".
  double r = std::stod(fixed_decimal(v, decimals));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%g", r);
  return buf;
}

}  // namespace

bool sheet_value_empty(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  // A number that cannot be read counts as present, hence the fallback of 1.
  if (value.is_number()) return json_number_value(value).value_or(1) == 0;
  return false;
}

std::optional<std::string> sheet_duration_text(const Json& seconds) {
  std::optional<double> s;
  if (seconds.is_string()) {
    s = parse_number_text(seconds.get_ref<const std::string&>());
  } else if (seconds.is_number() || seconds.is_boolean()) {
    s = seconds.is_boolean() ? (seconds.get<bool>() ? 1.0 : 0.0) : json_number_value(seconds);
  }
  if (!s || !std::isfinite(*s)) return std::nullopt;
  // For 3725.9 this gives h 1, a rest of 125.9, m 2 and x 5, so "1:02:05". Flooring leaves the
  // sign to the hours alone: -5 becomes "-1:59:55".
  double h = std::floor(*s / 3600);
  double rest = *s - h * 3600;
  auto m = static_cast<long long>(std::floor(rest / 60));
  auto x = static_cast<long long>(std::floor(std::fmod(std::fmod(*s, 60) + 60, 60)));
  if (x >= 60) x = 59;
  return clock_text(static_cast<long long>(h), m, x, h != 0);
}

std::string sheet_timestamp_text(double seconds, bool show_hours) {
  long long s = std::isfinite(seconds) ? static_cast<long long>(std::trunc(seconds)) : 0;
  if (s < 0) s = 0;
  // Without `show_hours` the hours are dropped, not folded into the minutes: 3725 reads "02:05".
  // The caller must ask for them once a time reaches an hour.
  return clock_text(s / 3600, (s % 3600) / 60, s % 60, show_hours);
}

std::string sheet_size_text(const Json& bytes) {
  auto value = positive_number(bytes);
  if (!value) return "0 B";
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = *value;
  std::size_t unit = 0;
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  // The unit is fixed before rounding, so 1048575 bytes stay in KiB and read "1024 KiB". Three
  // ranges keep about three digits: 1.46, 14.6, 146.
  int decimals = unit == 0 ? 0 : v < 10 ? 2 : v < 100 ? 1 : 0;
  return rounded_general(v, decimals) + " " + kUnits[unit];
}

std::optional<std::string> sheet_bitrate_text(const Json& bits_per_second) {
  auto v = positive_number(bits_per_second);
  if (!v) return std::nullopt;
  if (*v >= 1'000'000) return fixed_decimal(*v / 1'000'000, 1) + " Mb/s";
  // The unit is chosen before rounding here too, so 999999 reads "1000 kb/s".
  if (*v >= 1000) return std::to_string(static_cast<long long>(std::nearbyint(*v / 1000))) + " kb/s";
  return json_as_text(bits_per_second) + " b/s";
}

std::optional<std::string> sheet_samplerate_text(const Json& hertz) {
  auto v = positive_number(hertz);
  if (!v) return std::nullopt;
  // Three decimals are written and then stripped: 44100 goes from "44.100" to "44.1", and 48000
  // from "48.000" through "48." to "48".
  std::string text = fixed_decimal(*v / 1000, 3);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + " kHz";
}

std::optional<std::string> sheet_channels_text(const Json& channels, const Json& layout) {
  if (!sheet_value_empty(layout)) {
    std::string name = json_as_text(layout);
    // Split by code point rather than by byte, so a first letter of several bytes is capitalised
    // whole.
    std::string first = first_code_point(name);
    return to_upper_unicode(first) + to_lower_unicode(std::string_view(name).substr(first.size()));
  }
  if (sheet_value_empty(channels)) return std::nullopt;
  auto count = json_number_value(channels);
  if (count && *count == 1) return "Mono";
  if (count && *count == 2) return "Stereo";
  return json_as_text(channels) + " channels";
}

}  // namespace vesk
