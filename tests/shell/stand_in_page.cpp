/*
 * Sets up what the GUI tests need to open the main window on the built page: folders that lead
 * into a test's data folder, and a window attached to the backend. The folders must be set before
 * a window opens.
 */
#include "tests/shell/stand_in_page.h"

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/shell/main_window.h"
#include "app/shell/page_security.h"

namespace vesk::test {

std::filesystem::path stand_in_page_folder() {
  return std::filesystem::path(VESK_TEST_BUILD_DIR) / "ui-react" / "dist";
}

void use_page_test_folders(const std::filesystem::path& data) {
  AppFolders folders;
  folders.documents_dir = data;
  folders.user_data_root = data;
  folders.sessions_dir = data / "sessions";
  folders.log_file = data / "app.log";
  folders.base_dir = VESK_TEST_BUILD_DIR;
  // The folder has to exist before the log is reopened inside it.
  std::filesystem::create_directories(data);
  set_app_folders(folders);
  app_log().reattach(folders.log_file);
}

std::unique_ptr<ScopedWindow> open_stand_in_page(Backend& backend, webview::PageServer& server,
                                                 const std::string& scheme, const std::string& query) {
  apply_page_security_policy(server);  // as the application serves its page
  MainWindowPlacement placement;
  placement.width = 1100;
  placement.height = 720;
  // `query` lands between two parameters, so one that is not empty must start with "&".
  std::string url = server.url("index.html?v=1700000000" + query + "&scheme=" + scheme);
  auto window = std::make_unique<ScopedWindow>(main_window_options(backend, url, scheme, placement));
  attach_main_window(backend, **window);
  return window;
}

}  // namespace vesk::test
