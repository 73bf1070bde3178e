/*
 * Parses the number lists found in photo tags and formats values as short labels.
 * media_info_exif_numbers does the parsing, for plain numbers and "a:b" ratios alike;
 * media_info_exif_number takes its first entry, and the exposure label builds on that. A value
 * that cannot be shown gives nullopt, so callers can leave the line out.
 */
#include "app/info/images/exif_values.h"

#include <charconv>
#include <cmath>

#include "app/core/unicode_text.h"

namespace vesk {
namespace {

// Whole-number text of a finite double that is already an integer.
std::string integer_text(double value) { return fixed_decimal(value, 0); }

// Writes up to six significant digits without trailing zeros, so 1.5 stays "1.5". to_chars adds no
// terminator, hence the length is taken from r.ptr.
std::string general_6(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

}  // namespace

std::vector<std::optional<double>> media_info_exif_numbers(std::string_view value) {
  std::vector<std::optional<double>> out;
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. An empty text runs through once
  // and adds nothing.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string piece = trim_unicode(value.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    size_t colon = piece.find(':');
    if (colon == std::string::npos) {
      out.push_back(parse_number_text(piece));
      continue;
    }
    // The denominator is checked before the division, so zero never divides. "2440:100" gives
    // 24.4.
    std::optional<double> den = parse_number_text(std::string_view(piece).substr(colon + 1));
    if (!den || *den == 0) {
      out.emplace_back(std::nullopt);
      continue;
    }
    std::optional<double> num = parse_number_text(std::string_view(piece).substr(0, colon));
    out.push_back(num ? std::optional<double>(*num / *den) : std::nullopt);
  }
  return out;
}

std::optional<double> media_info_exif_number(std::string_view value) {
  auto numbers = media_info_exif_numbers(value);
  if (numbers.empty()) return std::nullopt;
  return numbers.front();
}

std::optional<std::string> media_info_exposure_time(std::string_view value) {
  std::optional<double> t = media_info_exif_number(value);
  if (!t || !std::isfinite(*t) || *t <= 0) return std::nullopt;
  if (*t >= 1) return general_6(*t) + " s";
  // 0.004 has the reciprocal 250 and reads "1/250 s". For an extremely small time the reciprocal
  // overflows to infinity, which the next test turns away.
  double reciprocal = 1.0 / *t;
  if (!std::isfinite(reciprocal)) return std::nullopt;
  return "1/" + integer_text(round_half_even(reciprocal)) + " s";
}

std::string media_info_short_number(double value, int digits) {
  // At least one decimal guarantees a point in every finite number, so stripping zeros turns
  // "100.0" into "100" and cannot eat into the whole part.
  std::string text = fixed_decimal(value, digits < 1 ? 1 : digits);
  if (text.find('.') == std::string::npos) return text;  // "inf", "nan"
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::optional<std::string> media_info_dpi_label(const std::optional<DpiPair>& dpi) {
  if (!dpi || dpi->first == 0 || dpi->second == 0) return std::nullopt;
  if (dpi->first == dpi->second) return std::to_string(dpi->first) + " dpi";
  return std::to_string(dpi->first) + " \u00D7 " + std::to_string(dpi->second) + " dpi";
}

std::optional<std::string> media_info_flash_label(std::string_view value) {
  std::optional<long long> number = parse_whole_number_text(value);
  if (!number) return std::nullopt;
  // Bit 0 tells whether the flash fired, bits 3 and 4 hold the mode. 25 is binary 11001: mode 3
  // and bit 0 set, so "Auto, fired"; 16 gives mode 2, "Off, did not fire".
  auto bits = static_cast<unsigned long long>(*number);
  const char* firing = (bits & 1) ? "fired" : "did not fire";
  switch ((bits >> 3) & 3) {
    case 1: return std::string("On, ") + firing;
    case 2: return std::string("Off, ") + firing;
    case 3: return std::string("Auto, ") + firing;
    default: break;
  }
  // Mode 0 has no leading word, so the firing text opens the label and needs the capital.
  std::string label = firing;
  label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

}  // namespace vesk
