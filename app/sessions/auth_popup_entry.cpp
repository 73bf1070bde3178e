#include "app/sessions/auth_popup_entry.h"

#include <iostream>

#include "app/core/logger.h"
#include "app/sessions/auth_popup_args.h"

namespace vesk::auth_popup {

void main(const std::vector<std::string>& argv) {
  std::vector<std::string> args(argv.begin() + std::min<size_t>(1, argv.size()), argv.end());
  std::optional<AuthPopupArgs> parsed = parse_auth_popup_args(args);
  if (!parsed) {
    std::cout << AUTH_POPUP_USAGE << std::endl;
    return;
  }
  check_login_link(parsed->url);
  // The window itself comes with the browser sessions' login page.
  app_log().warning("The service login window is not part of this build");
}

}  // namespace vesk::auth_popup
