#pragma once
// Reading values out of ffprobe's JSON the way the media-info labels need
// them: tolerant of every shape (a missing key, a number where text was
// expected, text that holds no number), never throwing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk::media_values {

// The value under `key` when `map` is an object holding a non-null value
// there; nullptr otherwise.
const Json* member(const Json& map, std::string_view key);

// json_truthy of a value that may be absent (nullptr).
bool is_set(const Json* value);

// json_as_text of a value that may be absent ("" then); a floating value
// that is not finite reads "inf", "-inf" or "nan".
std::string text_of(const Json& value);
std::string text_of(const Json* value);

// A decimal floating-point number written as text, white space around it
// allowed ("25", " 29.97 ", "-1.5e3"); no hex, infinity or NaN spellings.
// A value too large for a double reads as infinity.
std::optional<double> read_decimal(std::string_view text);
// A whole decimal number written as text, white space and a sign allowed;
// nullopt when it does not fit 64 bits.
std::optional<std::int64_t> read_integer(std::string_view text);

// A number, or text holding a decimal number; booleans and anything else
// give nullopt.
std::optional<double> number_of(const Json* value);
// A finite number truncated toward zero, or text holding a whole decimal
// number; nullopt for anything else (text "24.0" included).
std::optional<std::int64_t> whole_number_of(const Json* value);

// A map's keys lower-cased; of two keys that differ only in case the later
// one wins. Anything that is not a map gives an empty map.
Json lower_keys(const Json& map);

// printf-style formatting of one double ("%.2f", "%g"...).
std::string format_number(const char* format, double value);

// `value` rounded to `decimals` places, an exact half going to the even
// digit (the rounding of the exact binary value, as "%.Nf" does).
double round_half_even(double value, int decimals);

// Fixed-point text with `decimals` places, then trailing zeros and a
// trailing point removed: 35.0 gives "35", 12.34 with 1 gives "12.3".
std::string trimmed_fixed(double value, int decimals);

}  // namespace vesk::media_values
