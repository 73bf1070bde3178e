#include "app/core/unicode_text.h"

#include "app/core/text.h"

namespace vesk {

namespace {

// Length of the code point at s[i] (1 for a stray byte) and its value
// (U+FFFD for a stray byte, which is no space and no line end).
size_t code_point_at(std::string_view s, size_t i, char32_t& cp) {
  size_t len = decode_utf8(s, i, cp);
  if (len == 0) {
    cp = 0xFFFD;
    return 1;
  }
  return len;
}

// Length of the code point that ends just before s[end] (continuation bytes
// walked back over), or 1 when those bytes do not form one code point.
size_t code_point_before(std::string_view s, size_t end, char32_t& cp) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  if (decode_utf8(s, start, cp) == end - start) return end - start;
  cp = 0xFFFD;
  return 1;
}

bool is_line_break(char32_t cp) {
  return cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D || cp == 0x1C || cp == 0x1D || cp == 0x1E ||
         cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x1C && cp <= 0x20) return true;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string trim_unicode_start(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t len = code_point_at(s, b, cp);
    if (!is_unicode_space(cp)) break;
    b += len;
  }
  return std::string(s.substr(b));
}

std::string trim_unicode_end(std::string_view s) {
  size_t e = s.size();
  while (e > 0) {
    char32_t cp;
    size_t len = code_point_before(s, e, cp);
    if (!is_unicode_space(cp)) break;
    e -= len;
  }
  return std::string(s.substr(0, e));
}

std::string trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

std::vector<std::string> split_lines_unicode(std::string_view s) {
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t len = code_point_at(s, i, cp);
    if (!is_line_break(cp)) {
      i += len;
      continue;
    }
    lines.emplace_back(s.substr(start, i - start));
    i += len;
    if (cp == 0x0D && i < s.size() && s[i] == '\n') ++i;
    start = i;
  }
  if (start < s.size()) lines.emplace_back(s.substr(start));
  return lines;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace vesk
