#include "tests/support/qt/gui_test.h"

#include <QMainWindow>
#include <filesystem>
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

QImage save_screenshot(webview::WebWindow& window, const std::string& name,
                       const std::function<bool(const QImage&)>& painted, std::chrono::milliseconds timeout) {
  window.evaluate_js(
      "window.__framesDrawn = false; "
      "requestAnimationFrame(() => requestAnimationFrame(() => { window.__framesDrawn = true; })); true");
  wait_for_page(window, "window.__framesDrawn === true", timeout);
  QImage shot;
  wait_until(
      [&] {
        shot = on_gui([&] { return window.native()->grab().toImage(); });
        return !shot.isNull() && (!painted || painted(shot));
      },
      timeout);
  std::filesystem::path png = std::filesystem::path(VESK_TEST_BUILD_DIR) / "screenshots" / name;
  std::filesystem::create_directories(png.parent_path());
  if (shot.isNull() || !shot.save(QString::fromStdString(png.string()))) return QImage();
  return shot;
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
