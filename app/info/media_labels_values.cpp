#include "app/info/media_labels_values.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/core/json_forms.h"
#include "app/core/text.h"

namespace vesk::media_values {
namespace {

bool is_space_code_point(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length in bytes of the white space code point that starts at i, or 0.
size_t space_at(std::string_view s, size_t i) {
  char32_t cp;
  size_t len = decode_utf8(s, i, cp);
  return len && is_space_code_point(cp) ? len : 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The C locale, whatever LC_NUMERIC the process runs with.
locale_t c_locale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

}  // namespace

std::string_view skip_leading_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = space_at(s, begin);
    if (!len) break;
    begin += len;
  }
  return s.substr(begin);
}

std::string strip_space(std::string_view text) {
  std::string_view s = skip_leading_space(text);
  size_t begin = 0;
  size_t end = s.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t len = space_at(s, start);
    if (!len || start + len != end) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

const Json* member(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

bool is_set(const Json* value) { return value && is_set(*value); }

bool is_set(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    default: return !value.empty();
  }
}

std::string text_of(const Json* value) { return value ? text_of(*value) : std::string(); }

std::string text_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = value.get<double>();
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return format_double(d);
    }
    default: return to_page_json(value);
  }
}

std::optional<double> read_decimal(std::string_view raw) {
  std::string text = strip_space(raw);
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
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
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  return strtod_l(text.c_str(), nullptr, c_locale());
}

std::optional<std::int64_t> read_integer(std::string_view raw) {
  std::string text = strip_space(raw);
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin < end && *begin == '+') ++begin;
  if (begin == end || (*begin == '-' && begin + 1 == end)) return std::nullopt;
  const char* digits = *begin == '-' ? begin + 1 : begin;
  for (const char* p = digits; p < end; ++p)
    if (!is_digit(*p)) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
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

std::string utf8_with_replacement(std::string_view s) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (size_t k = 1; k < len; ++k, ++j) {
      if (j >= n) { complete = false; break; }
      auto b = static_cast<unsigned char>(s[j]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) { complete = false; break; }
    }
    if (complete) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;  // the valid prefix of a broken sequence counts once
      i = j;
    }
  }
  return out;
}

std::string format_number(const char* format, double value) {
  if (std::isnan(value)) value = std::fabs(value);  // "nan", never "-nan"
  int size = std::snprintf(nullptr, 0, format, value);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, value);
  return out;
}

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  std::string text = format_number(("%." + std::to_string(decimals) + "f").c_str(), value);
  return strtod_l(text.c_str(), nullptr, c_locale());
}

std::string trimmed_fixed(double value, int decimals) {
  std::string text = format_number(("%." + std::to_string(decimals) + "f").c_str(), value);
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace vesk::media_values
