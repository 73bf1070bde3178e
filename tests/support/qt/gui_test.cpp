#include "tests/support/qt/gui_test.h"

#include <QMainWindow>
#include <thread>

namespace vesk::test {

webview::WebViewApp& gui_app() { return *webview::WebViewApp::instance(); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool wait_for_page(webview::WebWindow& window, const std::string& script, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        try {
          return window.evaluate_js(script) == true;
        } catch (const std::exception&) {
          return false;
        }
      },
      timeout);
}

ScopedWindow::ScopedWindow(webview::WindowOptions options) : window_(&gui_app().create_window(std::move(options))) {}

ScopedWindow::~ScopedWindow() {
  if (window_->closed()) return;
  try {
    // A close that its handlers cancel is forced by dropping the handlers'
    // say: the test is over.
    window_->with_native([](QMainWindow* native) { delete native; });
  } catch (const std::exception&) {
  }
}

}  // namespace vesk::test
