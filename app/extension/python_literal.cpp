/*
 * Renders a Json value as Python source text by walking it recursively: arrays and objects call
 * python_literal again for their items, while strings and object keys share string_literal. That
 * one picks a quote, then goes through the UTF-8 text one code point at a time and copies,
 * backslashes or hex-escapes each. No state is kept between calls.
 */
#include <unicode/uchar.h>

#include <cstdio>

#include "app/core/json_forms.h"
#include "app/core/text.h"
#include "app/extension/message_validation.h"

namespace vesk {

namespace {

// Python's str.isprintable: no control, format, surrogate, private-use or
// unassigned code point, and no separator other than the blank.
bool is_printable(char32_t cp) {
  // The blank is itself a space separator, so it has to pass before the switch refuses that
  // category.
  if (cp == ' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    default: return true;
  }
}

void append_escape(std::string& out, char32_t cp) {
  char buf[16];
  if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  out += buf;
}

std::string string_literal(const std::string& s) {
  bool has_single = s.find('\'') != std::string::npos;
  // Double quotes are used only when the text has a single quote and no double one: it's becomes
  // "it's". With both present the single quote stays the delimiter and is backslashed inside.
  char quote = has_single && s.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {
      cp = 0xFFFD;
      // Stepping one byte past what does not decode keeps the loop moving; with n left at 0 it
      // would never end.
      n = 1;
    }
    std::string_view raw(s.data() + i, n);
    i += n;
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (!is_printable(cp)) {
      append_escape(out, cp);
    } else {
      out += raw;
    }
  }
  out += quote;
  return out;
}

}  // namespace

std::string python_literal(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return format_double(value.get<double>());
    case Json::value_t::string: return string_literal(value.get_ref<const std::string&>());
    case Json::value_t::binary: return big_integer_digits(value).value_or("");
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        out += python_literal(value[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += string_literal(key) + ": " + python_literal(item);
      }
      return out + "}";
    }
    case Json::value_t::discarded: break;
  }
  return "None";
}

}  // namespace vesk
