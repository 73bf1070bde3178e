#pragma once
// Reading JSON text as exactly one document. Unlike nlohmann's own parser,
// every byte of the range counts (its lexer takes a NUL byte for the end of
// the input, so "{}\0junk" would pass), and an integer beyond the 64-bit
// range keeps its digits (big_integer) instead of becoming a double.
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// The one document of `text`. A repeated member keeps its last value at the
// place of its first. Throws Json::parse_error, as Json::parse does.
Json parse_json_exact(std::string_view text);

}  // namespace vesk
