#include "app/extension/extension_json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/private_temp.h"

namespace vesk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the JSON number that starts at `at`, or `at` when none does.
std::size_t number_end(std::string_view text, std::size_t at) {
  std::size_t i = at;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == digits) return at;
  if (i < text.size() && text[i] == '.') {
    std::size_t fraction = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == fraction) return at;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exponent_digits) return at;
  }
  return i;
}

// The value a number token stands for when the standard reader cannot hold
// it (beyond a double, or an integer too long for one); nothing otherwise.
std::optional<Json> unusual_number(std::string_view token) {
  bool integer = token.find_first_of(".eE") == std::string_view::npos;
  std::string text(token);
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  bool overflow = errno == ERANGE && std::isinf(value);
  if (integer && (overflow || text.size() > 300)) return big_integer(text);
  if (overflow) return Json(value);
  return std::nullopt;
}

struct Marked {
  std::string text;
  std::vector<Json> values;  // what each placeholder stands for
};

// Replaces each literal the standard reader refuses, outside strings, by a
// string placeholder: `nonce` (as JSON text) and its index.
Marked mark_literals(std::string_view text, const std::string& nonce) {
  Marked out;
  out.text.reserve(text.size());
  auto put_placeholder = [&](Json value) {
    out.text += "\"" + nonce + std::to_string(out.values.size()) + "\"";
    out.values.push_back(std::move(value));
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (in_string) {
      out.text += c;
      if (c == '\\' && i + 1 < text.size()) out.text += text[++i];
      else if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.text += c;
      ++i;
    } else if (text.substr(i, 3) == "NaN") {
      put_placeholder(Json(std::numeric_limits<double>::quiet_NaN()));
      i += 3;
    } else if (text.substr(i, 8) == "Infinity") {
      put_placeholder(Json(kInf));
      i += 8;
    } else if (text.substr(i, 9) == "-Infinity") {
      put_placeholder(Json(-kInf));
      i += 9;
    } else if (c == '-' || is_digit(c)) {
      std::size_t end = number_end(text, i);
      if (end == i) {
        out.text += c;
        ++i;
        continue;
      }
      std::string_view token = text.substr(i, end - i);
      if (std::optional<Json> value = unusual_number(token)) put_placeholder(std::move(*value));
      else out.text += token;
      i = end;
    } else {
      out.text += c;
      ++i;
    }
  }
  return out;
}

void restore_literals(Json& value, const std::string& nonce, std::vector<Json>& values) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() <= nonce.size() || s.compare(0, nonce.size(), nonce) != 0) return;
    std::size_t index = std::stoul(s.substr(nonce.size()));
    if (index < values.size()) value = values[index];
    return;
  }
  if (value.is_array() || value.is_object())
    for (Json& member : value) restore_literals(member, nonce, values);
}

}  // namespace

Json parse_extension_json(std::string_view text) {
  // A placeholder no client can guess: a genuine text never turns into a number.
  std::string mark = "vesk-literal-" + random_hex_digits(32) + "-";
  Marked marked = mark_literals(text, "\\u0001" + mark);
  Json value = parse_json_exact(marked.text);
  if (!marked.values.empty()) restore_literals(value, "\x01" + mark, marked.values);
  return value;
}

}  // namespace vesk
