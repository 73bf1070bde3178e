#pragma once
// The cookie options of yt-dlp runs: "--cookies <Netscape file>" and
// "--cookies-from-browser <browser spec>", each option and its value as two
// separate arguments (the "--opt=value" form is not one of them).
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

using ArgList = std::vector<std::string>;

// The cookie options of a command, each followed by its value, in order.
ArgList cookie_args_of(const ArgList& cmd);

// The command of a job's last attempt, with the cookie options of its first
// attempt appended when retries removed every cookie option. A command that
// still names a cookie source comes back unchanged.
ArgList with_original_cookies(const ArgList& cmd, const ArgList& original_cookie_args);

// A cookie file that is not UTF-8 text.
struct CookieFileDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text of the file named by the command's first "--cookies"
// option; nothing when there is none or the file cannot be read (no later
// option is tried). Throws CookieFileDecodeError for a file that is not UTF-8.
std::optional<std::string> cookies_file_text(const ArgList& cmd);

}  // namespace vesk
