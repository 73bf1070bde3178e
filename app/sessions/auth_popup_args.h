#pragma once
// The command line of the login window process ("--auth <service> <link>
// [x y]"), its title, and the links it may open.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

inline constexpr const char* kAuthPopupUsage = "Usage: vesk --auth <service name> <login page link> [x y]";

struct AuthPopupArgs {
  std::string service;
  std::string url;
  std::optional<int> x;
  std::optional<int> y;
};

// The arguments that follow "--auth": nothing with fewer than two; x and y
// when given must be whole numbers (std::invalid_argument otherwise).
std::optional<AuthPopupArgs> parse_auth_popup_args(const std::vector<std::string>& args);

// "instagram" -> "Instagram Login": first letter upper case, the rest lower.
std::string auth_popup_title(std::string_view service);

// The login window opens web pages only: throws std::invalid_argument for a
// link that is not http:// or https://.
void check_login_link(std::string_view url);

}  // namespace vesk
