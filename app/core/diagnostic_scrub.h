#pragma once
// The cleaning of every text that leaves the machine or goes into a
// diagnostic file: secrets become "***", the home folder "~" (or
// "%USERPROFILE%" for a Windows home), Windows user folders "%USERPROFILE%"
// and the login name "%USERNAME%". Pure and thread-safe.
//
// Masked: everything mask_secrets masks (credential options quoted either
// way or in argument lists, assignments, members), "--cookies" and
// "--cookies-from-browser" values, Cookie, Set-Cookie and Authorization
// values, bearer tokens, query or fragment parameters whose name speaks of a
// token, key, signature, session, password or credential, login cookies
// written "name=value", Netscape cookie-file lines, path segments of links
// that look like tokens (after "/dl/", "/token/"..., or 12 letters and digits
// and more), and the whole query string of the links `signed_in` accepts
// (sites the user may be signed in to, whose links can carry a personal token
// under any name).
#include <functional>
#include <string>
#include <string_view>

namespace vesk {

using SignedInLinkTest = std::function<bool(std::string_view link)>;

std::string scrub_diagnostic_text(std::string_view text, std::string_view home, const SignedInLinkTest& signed_in = {});

// "cookie", "token", "passw", "secret", "credential", "session", "auth" or
// "api key" anywhere in the key, in any letter case.
bool is_diag_secret_key(std::string_view key);

}  // namespace vesk
