#pragma once
// The application's main window in this process, with its own backend and
// private folders, on the page the build serves (BENCH_PAGE_DIR serves
// another page folder), for the benchmarks that drive the page from a thread
// beside the GUI. Runs on the offscreen platform when there is no display.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "bench/page_wait.h"
#include "platform/webview/page_server.h"
#include "platform/webview/webview_app.h"

namespace vesk::bench {

// What a benchmark's own fixture holds beside its data: the backend the page
// calls, the server of the page and the window.
struct PageWindow {
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  webview::WebWindow* window = nullptr;
};

// Starts the application's GUI with a private data folder named after
// `name`, and on a thread beside it: a new Fixture (derived from PageWindow),
// `set_up(fixture, data)`, the main window opened on the page and waited for
// until its status says "Ready", then `drive(fixture)`. The window is closed
// and the data folder removed at the end; a throw is printed after `name`.
// Returns the program's exit status.
template <typename Fixture>
int run_page_window_bench(int argc, char** argv, const std::string& name,
                          const std::function<void(Fixture&, const std::filesystem::path&)>& set_up,
                          const std::function<void(Fixture&)>& drive) {
  namespace fs = std::filesystem;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  webview::WebViewApp app(argc, argv, {.debug = false, .quit_on_last_window_closed = false});

  fs::path data = fs::temp_directory_path() / ("vesk-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(data);
  AppFolders folders;
  folders.documents_dir = data;
  folders.user_data_root = data;
  folders.log_file = data / "app.log";
  set_app_folders(folders);
  setup_app_logger(folders.log_file);

  int status = 0;
  std::thread runner([&] {
    try {
      // Never freed: command threads of the page may outlive this scope.
      Fixture& fixture = *new Fixture();
      set_up(fixture, data);
      // The build folder holds the page; the program sits in its bench/.
      fs::path pages = get_base_dir() / "ui-react" / "dist";
      if (!fs::exists(pages)) pages = get_base_dir().parent_path() / "ui-react" / "dist";
      if (const char* other = std::getenv("BENCH_PAGE_DIR")) pages = other;
      fixture.server = std::make_unique<webview::PageServer>(pages);
      std::string url = fixture.server->url("index.html?v=1&scheme=light");
      fixture.window = &app.create_window(main_window_options(fixture.backend, url, "light"));
      attach_main_window(fixture.backend, *fixture.window);
      wait_for(*fixture.window, "document.getElementById('status').textContent === 'Ready' || null");
      drive(fixture);
      fixture.backend.page.attach(nullptr);
      fixture.window->destroy();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
      status = 1;
    }
    app.quit();
  });
  app.run();
  runner.join();
  std::error_code ec;
  fs::remove_all(data, ec);
  return status;
}

}  // namespace vesk::bench
