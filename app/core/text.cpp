/*
 * Decodes, encodes, counts and cuts UTF-8 text, with a few byte-wise helpers beside. decode_utf8
 * is the base: validation, counting and cutting step through the text by the length it returns.
 * Where it returns 0, is_valid_utf8 gives up, while utf8_length and utf8_prefix step over one byte
 * and count it as one, so they agree on broken text too.
 */
#include "app/core/text.h"

#include <cctype>

namespace vesk {

// Needs i < s.size(). The lead byte gives the length and the top bits, and each continuation byte
// adds six more: C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9. On a return of 0, cp may hold a
// partial value and must not be used.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else return 0;
  // A sequence cut off by the end of the text is rejected before any byte past the end is read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
  // reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode_utf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Expects a valid code point and checks nothing. U+20AC takes the three-byte branch and becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which bytes from 0x80 up are where
  // char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    char32_t cp;
    size_t len = decode_utf8(s, i, cp);
    i += len ? len : 1;
  }
  return n;
}

std::string utf8_prefix(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < s.size(); ++n) {
    char32_t cp;
    size_t len = decode_utf8(s, i, cp);
    i += len ? len : 1;
  }
  return std::string(s.substr(0, i));
}

std::string utf8_suffix(std::string_view s, size_t count) {
  size_t total = utf8_length(s);
  if (total <= count) return std::string(s);
  // Skips from the front, so the cut falls where utf8_length counted. For "añb" and count 2, the
  // total is 3, one code point is skipped, and "ñb" remains.
  size_t skip = utf8_prefix(s, total - count).size();
  return std::string(s.substr(skip));
}

}  // namespace vesk
