/*
 * Converts between numbers and text without regard to the process locale. Both readers trim
 * Unicode white space, then accept the text only if all of it fits their grammar; fixed_decimal
 * writes through to_chars.
 */
#include "app/core/number_text.h"

#include <locale.h>

#include <charconv>
#include <climits>
#include <cstdlib>

#include "app/core/unicode_text.h"

namespace vesk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtod in the "C" locale whatever the process locale is.
double c_strtod(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

std::string fixed_decimal(double value, int decimals) {
  // 1e308 written in full takes 309 digits plus the decimals.
  char buf[400 + 64];
  // The cap bounds the longest result: sign, 309 digits, point and 64 decimals make 375
  // characters, within the 464 of the buffer.
  if (decimals > 64) decimals = 64;
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::optional<double> parse_number_text(std::string_view raw) {
  std::string text = trim_unicode(raw);
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++int_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++frac_digits;
  }
  // ".5" and "5." pass, a lone "." or sign does not. Checking the shape here also keeps out forms
  // strtod would take, such as "inf", "nan" and hexadecimal.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  return c_strtod(text);
}

std::optional<long long> parse_whole_number_text(std::string_view raw) {
  std::string text = trim_unicode(raw);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    int digit = text[i] - '0';
    // Accumulated as a negative number so that the smallest value fits too.
    if (v < (LLONG_MIN + digit) / 10) return std::nullopt;
    // At v = -922337203685477580 a digit 8 still fits and gives LLONG_MIN, while a digit 9 has
    // been refused by the check above.
    v = v * 10 - digit;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign is one more than LLONG_MAX, so negating it would
    // overflow.
    if (v == LLONG_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

}  // namespace vesk
