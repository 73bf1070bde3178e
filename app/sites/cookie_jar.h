#pragma once
// Netscape cookie-file text (the layout yt-dlp reads with --cookies) and the
// fingerprints that identify a jar without keeping any cookie value:
//   session_fingerprint      the whole credential (every cookie)
//   login_fingerprint        one service's login cookies
//   jar_account_fingerprint  the account, whatever the service
// Each is 64 lower-case hexadecimal digits of SHA-256, or nothing. Expiry and
// flag fields never count, so a jar resynchronised with new expiry times
// keeps its fingerprints.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct CookieTuple {
  std::string domain;  // lower-cased
  std::string path;
  std::string name;
  std::string value;
  // NOLINTNEXTLINE(modernize-use-nullptr): a false positive on the compiler's own comparison with 0
  auto operator<=>(const CookieTuple&) const = default;
};

// Login cookie names by service (youtube has none). Names compare exactly.
const std::map<std::string, std::vector<std::string>>& session_login_cookies();

// The cookies of the text in line order. A line that begins with
// "#HttpOnly_" is the cookie after that prefix (the form curl and yt-dlp
// write HttpOnly cookies in, and the login cookies are HttpOnly); blank,
// other commented ("#") and short (under 7 TAB fields) lines are skipped.
std::vector<CookieTuple> parse_netscape_cookies(std::string_view cookies_txt);

std::optional<std::string> session_fingerprint(std::string_view cookies_txt);
std::optional<std::string> login_fingerprint(std::string_view service, std::string_view cookies_txt);
std::optional<std::string> jar_account_fingerprint(std::string_view cookies_txt);

}  // namespace vesk
