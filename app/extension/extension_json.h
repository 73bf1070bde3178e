#pragma once
// The reader of the extension's request bodies: standard JSON plus what the
// bridge's other end may write for numbers that JSON cannot hold. NaN,
// Infinity and -Infinity are read as those doubles, a number too large for
// a double (1e999) as an infinity of its sign, and an integer of any length
// keeps its digits (big_integer). The rest is parse_json_exact.
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// Throws Json::parse_error for text that is not one such document.
Json parse_extension_json(std::string_view text);

}  // namespace vesk
