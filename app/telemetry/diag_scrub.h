#pragma once
// Cleaning of everything that leaves the machine or goes into the diagnostic
// zip: secrets become "***", the home folder "~" (or "%USERPROFILE%" for a
// Windows home), Windows user folders "%USERPROFILE%" and the login name
// "%USERNAME%". Pure and thread-safe.
//
// Masked: the values of credential options (every spelling mask_secrets
// knows, plus "--cookies" and "--cookies-from-browser"), Cookie, Set-Cookie
// and Authorization values, bearer tokens, query or fragment parameters whose
// name speaks of a token, key, signature, session, password or credential,
// login cookies written "name=value", Netscape cookie-file lines, and the
// whole query string of links to the sign-in sites.
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

std::string diag_scrub(std::string_view text, std::string_view home);

// A JSON value's copy: texts cleaned, map entries whose key names a secret
// (is_diag_secret_key) left out, at any depth. Keys are kept as they are.
Json diag_scrub_json(const Json& value, std::string_view home);

// "cookie", "token", "passw", "secret", "credential", "session", "auth" or
// "api key" anywhere in the key, in any letter case.
bool is_diag_secret_key(std::string_view key);

}  // namespace vesk
