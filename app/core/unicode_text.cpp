#include "app/core/unicode_text.h"

#include <locale.h>
#include <unicode/ucasemap.h>
#include <wctype.h>

#include <memory>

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

// The C.UTF-8 locale carries the full Unicode case tables; created once and
// never changed, so it is safe to share between threads.
locale_t utf8_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return loc;
}

template <typename Map>
std::string map_code_points(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode_utf8(s, i, cp);
    if (len == 0) {
      out += s[i++];
      continue;
    }
    append_utf8(out, map(cp));
    i += len;
  }
  return out;
}

bool is_line_break(char32_t cp) {
  return cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D || cp == 0x1C || cp == 0x1D || cp == 0x1E || cp == 0x85 ||
         cp == 0x2028 || cp == 0x2029;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x1C && cp <= 0x20) return true;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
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

namespace {

// The sequence a lead byte opens: how many continuation bytes follow, and the
// range allowed for the first of them. `need` 0: not a lead byte.
struct Utf8Lead {
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Utf8Lead utf8_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1};
  if (lead == 0xE0) return {2, 0xA0};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2};
  if (lead == 0xF0) return {3, 0x90};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {3};
  return {};
}

// The bytes from the lead at `i` up to the first that does not continue its
// sequence: the whole sequence (need + 1) when it is well-formed, else its
// maximal ill-formed subpart.
size_t utf8_sequence_length(std::string_view bytes, size_t i, const Utf8Lead& lead) {
  size_t k = 1;
  for (; k <= lead.need && i + k < bytes.size(); ++k) {
    auto c = static_cast<unsigned char>(bytes[i + k]);
    unsigned char min = k == 1 ? lead.lo : 0x80, max = k == 1 ? lead.hi : 0xBF;
    if (c < min || c > max) break;
  }
  return k;
}

}  // namespace

std::string utf8_with_replacement(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto first = static_cast<unsigned char>(bytes[i]);
    if (first < 0x80) {
      out += static_cast<char>(first);
      ++i;
      continue;
    }
    Utf8Lead lead = utf8_lead(first);
    if (lead.need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = utf8_sequence_length(bytes, i, lead);
    if (k == lead.need + 1) out.append(bytes.substr(i, k));
    else out += kReplacement;  // the maximal ill-formed subpart becomes one U+FFFD
    i += k;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

std::string collapse_unicode_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode_utf8(s, i, cp);
    if (len != 0 && is_unicode_space(cp)) {
      if (!in_space) out += ' ';
      in_space = true;
      i += len;
      continue;
    }
    in_space = false;
    if (len == 0) len = 1;
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string to_lower_unicode(std::string_view s) {
  locale_t loc = utf8_ctype();
  return map_code_points(s, [loc](char32_t cp) -> char32_t {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
  });
}

std::string to_lower_full_unicode(std::string_view s) {
  if (s.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return to_lower_unicode(s);
  // A lower-case form is rarely longer than the text: one try, then the exact size.
  std::string out(s.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                          static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return to_lower_unicode(s);
}

std::string to_upper_unicode(std::string_view s) {
  locale_t loc = utf8_ctype();
  return map_code_points(s, [loc](char32_t cp) -> char32_t {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)) : cp;
  });
}

bool is_upper_unicode(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  locale_t loc = utf8_ctype();
  return loc && iswupper_l(static_cast<wint_t>(cp), loc);
}

bool is_lower_unicode(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  locale_t loc = utf8_ctype();
  return loc && iswlower_l(static_cast<wint_t>(cp), loc);
}

std::string first_code_point(std::string_view s) {
  if (s.empty()) return {};
  char32_t cp;
  size_t len = decode_utf8(s, 0, cp);
  return std::string(s.substr(0, len ? len : 1));
}

}  // namespace vesk
