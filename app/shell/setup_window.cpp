/*
 * Opens a small window on an inline page whose one exposed method starts a tool install. Control
 * passes from the page's call to a detached thread, which reports back through a link that holds
 * the window pointer. The handler has to exist before the window does, so the link is created
 * first and gets the window through attach() right after create_window().
 */
#include "app/shell/setup_window.h"

#include <atomic>

#include "app/core/folders.h"
#include "app/core/ignore_error.h"
#include "app/core/threads.h"
#include "app/shell/main_window.h"
#include "app/tools/setup_install.h"
#include "app/tools/setup_page.h"

namespace vesk {
namespace {

// The window as the install threads see it. Never freed: an install thread
// may still run when the window and the GUI loop are gone.
class SetupLink : public SetupWindowLink {
 public:
  void attach(webview::WebWindow& window) { window_.store(&window); }
  void eval_js(const std::string& code) override {
    // Read once, so the test and the call use the same pointer; before attach() it is null and the
    // script is dropped.
    webview::WebWindow* w = window_.load();
    if (!w) return;
    try {
      w->evaluate_js(code);
    } catch (const std::exception&) {
      ignore_error("the window is gone or the script failed: nothing to tell anyone");
    }
  }
  void destroy() override {
    if (webview::WebWindow* w = window_.load()) w->destroy();
  }

 private:
  std::atomic<webview::WebWindow*> window_{nullptr};
};

}  // namespace

webview::WebWindow& open_setup_window(webview::WebViewApp& app, const ManifestRequest& manifest) {
  auto* link = new SetupLink();
  auto* progress = new ProgressThrottle(*link);
  webview::ExposedObject api;
  api.name = "veskApi";
  api.methods = {"start"};
  api.handler = [link, progress, manifest](const std::string&, const Json&) {
    // The page gets its null answer at once while the install goes on; the thread works on its own
    // copy of the manifest.
    start_detached("tool-setup", [link, progress, manifest] { run_setup_install(*link, *progress, manifest); });
    return Json(nullptr);
  };

  webview::WindowOptions options;
  options.title = kAppWindowTitle;
  options.html = setup_page_html(app_folders().base_dir);
  options.width = kSetupWindowW;
  options.height = kSetupWindowH;
  options.resizable = false;
  options.exposed.push_back(std::move(api));
  webview::WebWindow& window = app.create_window(std::move(options));
  link->attach(window);
  return window;
}

void start_bin_install(int& argc, char** argv) {
  webview::WebViewApp app(argc, argv);
  open_setup_window(app);
  app.run();
}

}  // namespace vesk
