/*
 * Writes Json values as text in several layouts through one recursive writer. Each public to_
 * function passes a Layout to write, and write_value then walks the value depth first, appending
 * to one shared string, so the forms differ only where the code consults the Layout. Doubles get
 * their digits from format_double. Integers too large for 64 bits travel as binary values with a
 * private subtype, which write_value prints as plain digits.
 */
#include "app/core/json_forms.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/core/json_utf8_line.h"
#include "app/core/text.h"

namespace vesk {
namespace {

// The subtype that marks a binary value as the digits of a big integer.
constexpr std::uint8_t kBigIntegerSubtype = 0x42;

// The choices that tell the forms apart. With nonfinite_literals off, NaN and the infinities throw
// instead of being written as bare words.
struct Layout {
  const char* item_sep;
  const char* key_sep;
  int indent;       // < 0: single line
  bool ascii_only;  // escape everything outside ASCII as \uXXXX
  bool escape_del;  // also escape U+007F
  bool sort_keys;
  bool nonfinite_literals;
};

constexpr Layout kPage{", ", ": ", -1, true, false, false, true};
constexpr Layout kUtf8Line{", ", ": ", -1, false, false, false, true};
// The item separator has no blank here because a line break follows it.
constexpr Layout kIndented{",", ": ", 2, false, false, false, true};
constexpr Layout kCanonical{",", ":", -1, true, true, true, false};

void append_u_escape(std::string& out, unsigned unit) {
  char buf[8];
  // The mask keeps the text to four hex digits, so the escape and its terminator take 7 of the 8
  // bytes.
  std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFFu);
  out += buf;
}

// Appends s in quotes, byte by byte for ASCII and one decoded character at a time beyond it.
// Invalid UTF-8 does not stop the writing.
void append_string(std::string& out, const std::string& s, const Layout& L) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || (c == 0x7F && L.escape_del)) append_u_escape(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = decode_utf8(s, i, cp);
    if (len == 0) {
      // A byte that is not UTF-8 (a file name from a foreign encoding): the
      // ASCII forms carry it as a lone surrogate, as a surrogate-escaping
      // decoder would; the raw form replaces it.
      if (L.ascii_only) append_u_escape(out, 0xDC00u | c);
      else out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (!L.ascii_only) {
      out.append(s, i, len);
    } else if (cp >= 0x10000) {
      // Characters above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
      // give d83d and whose lower ten bits give de00.
      unsigned v = static_cast<unsigned>(cp) - 0x10000u;
      append_u_escape(out, 0xD800u | (v >> 10));
      append_u_escape(out, 0xDC00u | (v & 0x3FFu));
    } else {
      append_u_escape(out, static_cast<unsigned>(cp));
    }
    i += len;
  }
  out += '"';
}

// Does nothing in single-line layouts, so the array and object writers can call it without
// checking. With an indent of 2, depth 3 gives six blanks.
void newline(std::string& out, const Layout& L, int depth) {
  if (L.indent < 0) return;
  out += '\n';
  out.append(static_cast<size_t>(L.indent) * static_cast<size_t>(depth), ' ');
}

// Declared ahead because arrays and objects call it for their items while it calls them.
void write_value(std::string& out, const Json& v, const Layout& L, int depth);

void write_float(std::string& out, double d, const Layout& L) {
  if (std::isfinite(d)) {
    out += format_double(d);
    return;
  }
  if (!L.nonfinite_literals) throw JsonFormError("non-finite number has no canonical form");
  out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
}

void write_array(std::string& out, const Json& v, const Layout& L, int depth) {
  // An empty array stays "[]" even in the indented form, with no line break inside.
  if (v.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& item : v) {
    if (!first) out += L.item_sep;
    first = false;
    newline(out, L, depth + 1);
    write_value(out, item, L, depth + 1);
  }
  // Back at the container's own depth, so the closing bracket lines up with the line that opened
  // it.
  newline(out, L, depth);
  out += ']';
}

void write_object(std::string& out, const Json& v, const Layout& L, int depth) {
  if (v.empty()) {
    out += "{}";
    return;
  }
  // Sorting works on iterators, so the members are not copied and the value keeps its own order.
  std::vector<Json::const_iterator> members;
  for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
  if (L.sort_keys) {
    // UTF-8 byte order is code point order.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  }
  out += '{';
  bool first = true;
  for (const auto& it : members) {
    if (!first) out += L.item_sep;
    first = false;
    newline(out, L, depth + 1);
    append_string(out, it.key(), L);
    out += L.key_sep;
    write_value(out, it.value(), L, depth + 1);
  }
  newline(out, L, depth);
  out += '}';
}

void write_value(std::string& out, const Json& v, const Layout& L, int depth) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    // Kept apart from the signed case, as values above the signed 64-bit maximum would not survive
    // the conversion.
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: write_float(out, v.get<double>(), L); break;
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>(), L); break;
    case Json::value_t::array: write_array(out, v, L, depth); break;
    case Json::value_t::object: write_object(out, v, L, depth); break;
    case Json::value_t::binary:
      // Only binary values made by big_integer have a text form; other binary data throws.
      if (auto digits = big_integer_digits(v)) {
        out += *digits;
        break;
      }
      throw JsonFormError("value has no JSON form");
    case Json::value_t::discarded: throw JsonFormError("value has no JSON form");
  }
}

std::string write(const Json& v, const Layout& L) {
  std::string out;
  write_value(out, v, L, 0);
  return out;
}

}  // namespace

// Takes the shortest digits from to_chars and lays them out anew: positional for exponents from -4
// to 15, scientific outside that range. Positional results always carry a decimal point, so a
// whole double such as 3 reads "3.0" and stays distinct from an integer.
std::string format_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific layout: "d.ddde[+-]XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t epos = sci.find('e');
  std::string digits = sci.substr(0, epos);
  int exponent = std::stoi(sci.substr(epos + 1));
  // Leaves bare digits and an exponent: 1.5e-05 becomes "15" and -5.
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());

  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent <= 15) {
    int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      // 0.00015 has digits "15" and exponent -4, so point is -3 and three zeros go in before the
      // digits.
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      out += digits;
      // 1500 has digits "15" and point 4, so two zeros are added before ".0".
      out.append(static_cast<size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      // 12.5 has digits "125" and point 2, which splits them into "12" and "5".
      out += digits.substr(0, static_cast<size_t>(point));
      out += '.';
      out += digits.substr(static_cast<size_t>(point));
    }
    return out;
  }
  out += digits.substr(0, 1);
  // A single digit gets no decimal point, as in "1e+16".
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char exp[16];
  // The exponent has at least two digits, and more when needed: "e-05", "e+100".
  std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out += exp;
  return out;
}

// The digits are stored without a check and later written unquoted, so the caller must pass a
// valid integer text.
Json big_integer(std::string digits) {
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype);
}

std::optional<std::string> big_integer_digits(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bin = value.get_binary();
  // The subtype tells these values from ordinary binary data, whose bytes must not be printed as a
  // number.
  if (!bin.has_subtype() || bin.subtype() != kBigIntegerSubtype) return std::nullopt;
  return std::string(bin.begin(), bin.end());
}

std::string to_page_json(const Json& value) { return write(value, kPage); }
std::string to_indented_json(const Json& value) { return write(value, kIndented); }
std::string to_utf8_line_json(const Json& value) { return write(value, kUtf8Line); }
std::string to_canonical_json(const Json& value) { return write(value, kCanonical); }
std::string to_ascii_json(const Json& value, int indent, bool sort_keys) {
  // With an indent of 0 or more a line break follows each comma, so the separator drops its blank.
  // An indent of 0 still puts each item on its own line.
  return write(value, Layout{indent < 0 ? ", " : ",", ": ", indent, true, false, sort_keys, true});
}

}  // namespace vesk
