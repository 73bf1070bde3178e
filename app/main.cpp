// vesk: the application's entry point. A short start: folders, log, the
// command object and the main window on the page, until the window closes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_window.h"
#include "app/shell/startup_profile.h"
#include "app/tools/binaries.h"
#include "app/tools/startup_tools.h"
#include "platform/plateforme_identite.h"
#include "platform/webview/webview_app.h"

namespace {

vesk::AppFolders make_folders() {
  using namespace vesk;
  AppFolders folders = derive_app_folders(plateforme_identite::data_root(home_dir()), home_dir(),
#ifdef VESK_PACKAGED
                                          true
#else
                                          false
#endif
  );
  folders.BASE_DIR = get_base_dir();
  return folders;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  _startup_clock_start();
  _startup_mark("process_start");
  try {
    set_app_folders(make_folders());
    _startup_mark("dirs_created");
    setup_app_logger(app_folders().LOG_FILE);
    app_log().info("Vesk " VESK_VERSION " started");
    resolve_tool_paths();
    _startup_mark("binary_paths_resolved");

    if (argc > 1 && std::string(argv[1]) == SETUP_BIN_OPTION) {
      lancer_installation_bin(argc, argv);
      // The exit status tells the parent nothing (it reads the install stamp),
      // and an install thread still running when the window was closed must
      // not hold the process: end here, without running exit-time destructors.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (!run_tool_gate()) return 0;
    start_background_tool_update();

    webview::WebViewApp app(argc, argv);
    _startup_mark("import_webview");
    trace("Initializing Backend...");
    _startup_mark("main_entered");
    // Never freed: command and event threads may use it until the process ends.
    auto* backend = new Backend();
    _BACKEND_REF = backend;
    _startup_mark("backend_created");

    webview::PageServer& pages = app.serve(app_folders().BASE_DIR / "ui-react" / "dist");
    const std::string scheme = "light";
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
    std::string url = pages.url("index.html?v=" + std::to_string(secs) + "&scheme=" + scheme);
    trace("Creating window...");
    trace("Window size: " + std::to_string(APP_FRAME_W) + "x" + std::to_string(APP_FRAME_H));
    webview::WebWindow& window = app.create_window(main_window_options(*backend, url, scheme));
    attach_main_window(*backend, window);
    _startup_mark("window_object_created");
    window.on_loaded([] {
      _startup_mark("webview_dom_loaded");
      _write_startup_profile();
    });
    window.on_shown([] { _startup_mark("webview_window_shown"); });

    _startup_mark("before_webview_start");
    trace("Starting webview loop...");
    int status = app.run();
    app_log().info("Main window closed, starting shutdown cleanup");
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "CRITICAL ERROR: %s\n", e.what());
    return 1;
  }
}
