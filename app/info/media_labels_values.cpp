/*
 * Turns JSON values of uncertain type into text, doubles and whole numbers, and formats doubles
 * back into text. A lookup through member gives a pointer or nullptr, which is_set, text_of,
 * number_of and whole_number_of take as it is, so a missing key and a JSON null follow one path.
 * Strings go on to read_decimal or read_integer, which check the spelling before they convert it.
 */
#include "app/info/media_labels_values.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk::media_values {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The C locale, whatever LC_NUMERIC the process runs with.
locale_t c_locale() {
  // Created once, on first use, and never freed, so the handle stays valid for later calls from
  // any thread.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

}  // namespace

// The result points into `map`: it must not be used after that map is gone or the entry is
// removed.
const Json* member(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

bool is_set(const Json* value) { return value && json_truthy(*value); }

std::string text_of(const Json* value) { return value ? text_of(*value) : std::string(); }

std::string text_of(const Json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    double d = value.get<double>();
    return std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";
  }
  return json_as_text(value);
}

std::optional<double> read_decimal(std::string_view raw) {
  std::string text = trim_unicode(raw);
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so ".5" and "5." pass while "." alone does
  // not.
  size_t digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++exp_digits;
    // strtod would read "1e" as 1 and ignore the rest; here the whole text is refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  return strtod_l(text.c_str(), nullptr, c_locale());
}

std::optional<std::int64_t> read_integer(std::string_view raw) {
  std::string text = trim_unicode(raw);
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin < end && *begin == '+') ++begin;
  if (begin == end || (*begin == '-' && begin + 1 == end)) return std::nullopt;
  const char* digits = *begin == '-' ? begin + 1 : begin;
  for (const char* p = digits; p < end; ++p)
    if (!is_digit(*p)) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The characters were checked above, so what fails here is a value out of range, such as
  // "9223372036854775808".
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> number_of(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return read_decimal(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> whole_number_of(const Json* value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case Json::value_t::number_integer: return value->get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      // Truncation keeps NaN and infinity, which the next check must stop because casting them to
      // an integer is undefined; 23.976 gives 23 and -1.9 gives -1.
      double d = std::trunc(value->get<double>());
      // 2^63 is the first double outside the range.
      if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: return read_integer(value->get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

Json lower_keys(const Json& map) {
  Json lowered = Json::object();
  if (!map.is_object()) return lowered;
  for (auto it = map.begin(); it != map.end(); ++it) lowered[to_lower_ascii(it.key())] = it.value();
  return lowered;
}

std::string format_number(const char* format, double value) {
  if (std::isnan(value)) value = std::fabs(value);  // "nan", never "-nan"
  // The first call only measures: "%.2f" of 3.14159 needs 4 characters, and the second call writes
  // those plus a terminator over the string's own. A negative size, meaning an error, leaves the
  // text empty.
  int size = std::snprintf(nullptr, 0, format, value);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, value);
  return out;
}

// Rounds by printing and reading back: 0.125 to 2 places prints "0.12", and 2.5 to 0 places prints
// "2".
double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  std::string text = format_number(("%." + std::to_string(decimals) + "f").c_str(), value);
  return strtod_l(text.c_str(), nullptr, c_locale());
}

std::string trimmed_fixed(double value, int decimals) {
  std::string text = format_number(("%." + std::to_string(decimals) + "f").c_str(), value);
  // Without a point the zeros are significant: "100" at 0 decimals would otherwise shrink to "1".
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace vesk::media_values
