#pragma once
// The JSON text form of the local channels' replies: one line with ", " and
// ": ", every non-ASCII character as raw UTF-8 (control characters, quotes
// and backslashes escaped as JSON requires), NaN/Infinity as bare literals.
#include <string>

#include "app/core/json.h"

namespace vesk {

std::string to_utf8_line_json(const Json& value);

}  // namespace vesk
