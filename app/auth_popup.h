#pragma once
// The service login window process ("vesk --auth <service> <link> [x y]").
#include <string>
#include <vector>

namespace vesk::auth_popup {

// `argv`: the entry's own name ("auth_popup"), then the arguments that
// followed "--auth": the service name, the login page's link, optionally the
// window's x and y. With fewer than two arguments it prints a usage line and
// returns. Otherwise it shows the service's login page in a window of its own
// whose browser profile (auth_profile_dir/EBWebView) keeps the cookies on
// disk, and returns once the user has closed the window or the process was
// asked to end (SIGTERM, SIGINT), with the cookies saved. Throws
// std::invalid_argument for a position that is not a whole number or a link
// that is not a web page.
void main(const std::vector<std::string>& argv);

}  // namespace vesk::auth_popup
