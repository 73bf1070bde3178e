/*
 * Builds the quoted form in one pass over the text, decoding a character at a time and copying
 * printable ones through as their original UTF-8 bytes.
 */
#include "app/tools/quoted_text.h"

#include <cstdio>

#include "app/core/text.h"

namespace vesk {

std::string quoted_literal(std::string_view text) {
  // Double quotes spare an escape: it's becomes "it's", while a text holding both kinds stays in
  // single quotes with its apostrophes escaped.
  char quote = (text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos) ? '"' : '\'';
  std::string out(1, quote);
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = decode_utf8(text, i, cp);
    // Stepping one byte lets decoding resume right after the bad one; a stray FF byte prints as
    // \xff.
    if (len == 0) {
      // A byte that is not UTF-8 text.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    if (cp == '\\' || cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      // These would break a line in some viewers.
      out += buf;
    } else if (cp == 0x2028 || cp == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  out += quote;
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quoted_literal(items[i]);
  }
  return out + "]";
}

}  // namespace vesk
