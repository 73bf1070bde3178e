// Starts the login window entry the way the application's "--auth" start
// does: folders from the environment, the log, then the entry with the
// arguments that follow "--auth".
#include <exception>
#include <string>
#include <vector>

#include "app/auth_popup.h"
#include "app/core/folders.h"
#include "app/core/logger.h"
#include "platform/identity.h"

int main(int argc, char** argv) {
  using namespace vesk;
  AppFolders folders = derive_app_folders(identity::data_root(home_dir()), home_dir(), false);
  folders.base_dir = get_base_dir();
  set_app_folders(folders);
  setup_app_logger(folders.log_file);
  if (argc < 2 || std::string(argv[1]) != "--auth") return 2;
  std::vector<std::string> popup{"auth_popup"};
  for (int i = 2; i < argc; ++i) popup.push_back(argv[i]);
  try {
    auth_popup::main(popup);
  } catch (const std::exception& e) {
    app_log().critical(std::string("Auth popup process crashed: ") + e.what());
  }
  return 0;
}
