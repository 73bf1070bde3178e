#pragma once
// The entry of a "--auth" process: the service login window.
#include <string>
#include <vector>

namespace vesk::auth_popup {

// `argv`: "auth_popup", the service name, the link, optionally the window's
// x and y. Shows the login window and returns when it has closed; with fewer
// than two arguments prints a usage line and returns.
void main(const std::vector<std::string>& argv);

}  // namespace vesk::auth_popup
