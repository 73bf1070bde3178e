/*
 * Finds the cookie options in a yt-dlp argument list, restores them from an earlier attempt, and
 * reads the file they name. Both scans look at an option together with the argument after it.
 */
#include "app/sites/cookie_args.h"

#include "app/core/file_bytes.h"
#include "app/core/text.h"

namespace vesk {

ArgList cookie_args_of(const ArgList& cmd) {
  ArgList out;
  // Stops before the last argument: an option standing there has no value and is left out.
  for (size_t i = 0; i + 1 < cmd.size(); ++i) {
    // The value is examined like any other argument on the next round.
    if (cmd[i] == "--cookies" || cmd[i] == "--cookies-from-browser") {
      out.push_back(cmd[i]);
      out.push_back(cmd[i + 1]);
    }
  }
  return out;
}

ArgList with_original_cookies(const ArgList& cmd, const ArgList& original_cookie_args) {
  // One remaining cookie option is enough to keep the command as it is, so sources are not mixed.
  if (!cookie_args_of(cmd).empty() || original_cookie_args.empty()) return cmd;
  ArgList out = cmd;
  out.insert(out.end(), original_cookie_args.begin(), original_cookie_args.end());
  return out;
}

std::optional<std::string> cookies_file_text(const ArgList& cmd) {
  for (size_t i = 0; i + 1 < cmd.size(); ++i) {
    if (cmd[i] != "--cookies") continue;
    auto text = read_file_bytes(cmd[i + 1]);
    if (!text) return std::nullopt;
    if (!is_valid_utf8(*text)) throw CookieFileDecodeError("The cookie file is not UTF-8 text");
    return text;
  }
  return std::nullopt;
}

}  // namespace vesk
