#pragma once
// The diagnostic cleaning (app/core/diagnostic_scrub.h) with the sign-in
// sites' links, for texts and for JSON values.
#include <string>
#include <string_view>

#include "app/core/diagnostic_scrub.h"
#include "app/core/json.h"

namespace vesk {

std::string diag_scrub(std::string_view text, std::string_view home);

// A JSON value's copy: texts cleaned, map entries whose key names a secret
// (is_diag_secret_key) left out, at any depth. Keys are kept as they are.
Json diag_scrub_json(const Json& value, std::string_view home);

}  // namespace vesk
