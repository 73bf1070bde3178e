#pragma once
// The GUI start of the web-view layer: the Qt application object, the page
// servers and the windows. One per process, made on the main thread, which
// becomes the GUI thread.
//
//   WebViewApp app(argc, argv);
//   PageServer& pages = app.serve(base_dir / "ui-react/dist", port);
//   WebWindow& window = app.create_window({.title = "Vesk", .url = pages.url("index.html?v=1"), ...});
//   window.on_loaded([] { ... });
//   app.run();  // until the last window has closed
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/webview/page_server.h"
#include "platform/webview/web_window.h"

class QApplication;

namespace vesk::webview {

struct GuiOptions {
  // Page console errors go to stderr.
  bool debug = false;
  // The loop ends when the last window has closed (a window hidden to the
  // tray is still open). Off for a loop that only quit() ends (test programs).
  bool quit_on_last_window_closed = true;
};

class WebViewApp {
 public:
  // Creates the Qt application object; argc and argv must outlive it.
  WebViewApp(int& argc, char** argv, GuiOptions options = {});
  // Closes what is still open and ends Qt. Window objects stay valid (closed).
  ~WebViewApp();
  WebViewApp(const WebViewApp&) = delete;
  WebViewApp& operator=(const WebViewApp&) = delete;

  static WebViewApp* instance();

  // Serves the page files of `root` on 127.0.0.1:`port` (0: any free port)
  // for the life of the application.
  PageServer& serve(const std::filesystem::path& root, int port = 0);

  // Creates a window and, unless `start_hidden`, shows it from the GUI loop
  // (a window made before run() appears when the loop starts), so handlers
  // added right after creation see its first "shown". Callable from any
  // thread (carried to the GUI thread; waits for the GUI loop to run when
  // called from another thread before run()). The object stays valid for the
  // life of the process.
  WebWindow& create_window(WindowOptions options);

  // The windows not closed yet, in creation order (the first is the main window).
  std::vector<WebWindow*> windows() const;

  // Runs the GUI loop on the calling (main) thread. Returns when the last
  // window has closed (at once when none is open) or quit() was called; from then on every call that
  // needs the GUI thread fails at once.
  int run();
  // Ends the GUI loop (any thread).
  void quit();

  QApplication& qt() { return *app_; }

 private:
  void window_closed(WebWindow* window);

  GuiOptions options_;
  std::unique_ptr<QApplication> app_;
  std::vector<std::unique_ptr<PageServer>> servers_;
  mutable std::mutex mutex_;
  std::vector<WebWindow*> open_;
  bool running_ = false;
};

}  // namespace vesk::webview
