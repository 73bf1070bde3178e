#pragma once
// The three JSON text forms of the application.
//   page form:      what is pushed into the page and the compact stores:
//                   ", " and ": " separators, insertion order, every
//                   non-ASCII character as a lower-case \uXXXX escape,
//                   NaN/Infinity/-Infinity as bare literals.
//   indented form:  file writes: two-space indent, raw UTF-8, no final newline.
//   canonical form: signed documents: keys sorted by code point, "," and ":",
//                   everything outside U+0020..U+007E escaped.
// Floats are written as the shortest text that reads back as the same double,
// positional when the exponent of the first digit lies in [-4, 15] and
// otherwise as "1e+16" / "1.5e-05".
#include <optional>
#include <stdexcept>
#include <string>

#include "app/core/json.h"

namespace vesk {

struct JsonFormError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string to_page_json(const Json& value);
std::string to_indented_json(const Json& value);
// Files kept in the layout of other tools' JSON writers: every non-ASCII
// character escaped; `indent` < 0 gives one line with ", " and ": ", else one
// item per line with `indent` blanks per level, "," and ": "; keys sorted by
// code point when `sort_keys`.
std::string to_ascii_json(const Json& value, int indent, bool sort_keys);
// Throws JsonFormError for a non-finite number (it has no canonical form).
std::string to_canonical_json(const Json& value);

// Shortest round-trip text of a double in the layout described above; the
// non-finite values, which no JSON layout writes through it, as "nan", "inf"
// and "-inf" (the text form of json_as_text). Never throws.
std::string format_double(double value);

// An integer beyond the 64-bit range, read from a signed document, kept digit
// for digit (a leading "-" for negatives). Every form writes it as those digits.
Json big_integer(std::string digits);
// The digits of a value made by big_integer(), nothing for any other value.
std::optional<std::string> big_integer_digits(const Json& value);

}  // namespace vesk
