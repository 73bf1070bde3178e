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

// A number, or text holding a decimal number; booleans and anything else
// give nullopt.
std::optional<double> number_of(const Json* value);
// A finite number truncated toward zero, or text holding a whole decimal
// number; nullopt for anything else (text "24.0" included).
std::optional<std::int64_t> whole_number_of(const Json* value);

// A map's keys lower-cased; of two keys that differ only in case the later
// one wins. Anything that is not a map gives an empty map.
Json lower_keys(const Json& map);

// `value` rounded to `decimals` places, an exact half going to the even
// digit (the rounding of the exact binary value).
double round_half_even(double value, int decimals);

}  // namespace vesk::media_values
