#include "app/sessions/auth_popup_entry.h"

#include <iostream>

#include "app/core/logger.h"

namespace vesk::auth_popup {

void main(const std::vector<std::string>& argv) {
  if (argv.size() < 3) {
    std::cout << "usage: vesk --auth <service> <url> [x y]" << std::endl;
    return;
  }
  // The login window arrives with the browser sessions.
  app_log().warning("The service login window is not part of this build");
}

}  // namespace vesk::auth_popup
