/*
 * Both public functions walk the UTF-8 text by code points and weigh them alike, so a cut never
 * falls inside a character's bytes. sheet_fit_text can search by bisection because, with a
 * positive average width, a longer prefix is never estimated as narrower.
 */
#include "app/previews/contact_sheet_text_fit.h"

#include <unicode/uchar.h>

#include <vector>

#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

double weight_of(char32_t cp) {
  auto width = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 1.9 : 1.0;
}

// The code point at text[i] and its length; a stray byte counts as one
// character of its own.
std::size_t next_code_point(std::string_view text, std::size_t i, char32_t& cp) {
  std::size_t len = decode_utf8(text, i, cp);
  if (len == 0) {
    cp = 0xFFFD;
    len = 1;
  }
  return len;
}

// Byte offsets of each code point's end.
std::vector<std::size_t> code_point_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += next_code_point(text, i, cp);
    ends.push_back(i);
  }
  return ends;
}

}  // namespace

double sheet_text_width_estimate(std::string_view text, double avg_char_px) {
  double total = 0.0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += next_code_point(text, i, cp);
    total += avg_char_px * weight_of(cp);
  }
  return total;
}

std::string sheet_fit_text(std::string_view text, double avg_char_px, double max_width_px) {
  if (text.empty() || sheet_text_width_estimate(text, avg_char_px) <= max_width_px) return std::string(text);
  // One average character is kept back for the ellipsis. At 10 pixels each and room for 50,
  // "abcdefgh" is estimated at 80, the budget is 40 and the result is "abcd…".
  double budget = max_width_px - avg_char_px;
  std::vector<std::size_t> ends = code_point_ends(text);
  auto prefix = [&](std::size_t count) { return trim_unicode_end(text.substr(0, count == 0 ? 0 : ends[count - 1])); };
  std::size_t lo = 0;
  std::size_t hi = ends.size();
  while (lo < hi) {
    // Rounding up makes `lo = mid` always advance; with lo 3 and hi 4, rounding down would give 3
    // again and never end.
    std::size_t mid = (lo + hi + 1) / 2;
    if (sheet_text_width_estimate(prefix(mid), avg_char_px) <= budget) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  // When not even one character fits, lo stays 0 and the ellipsis stands alone.
  if (lo < ends.size()) return prefix(lo) + "\u2026";
  return std::string(text);
}

}  // namespace vesk
