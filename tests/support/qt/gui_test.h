#pragma once
// Helpers of the GUI test programs. The tests run on a thread of their own;
// the GUI loop runs on the main thread (see qt_test_main.cpp). Work on Qt
// objects goes through on_gui().
#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/webview/gui_thread.h"
#include "platform/webview/webview_app.h"

namespace vesk::test {

// The private user of this test program, made by set_up_gui_test_user()
// before Qt starts (the environment cannot change afterwards): HOME is
// <root>/home, XDG_DATA_HOME <root>/data, TMPDIR <root>/tmp, <root>/bin
// comes first on PATH, SSL_CERT_FILE is <root>/certs/ca.pem (made by a test
// that needs it: test::TestCertificates(gui_test_root() / "certs")),
// XDG_CONFIG_HOME and VESK_DATA_DIR are unset and no keyring is reachable.
// The folders exist; tests clean what they put there. The program's end
// removes the root with remove_gui_test_user().
const std::filesystem::path& gui_test_root();
void set_up_gui_test_user();
void remove_gui_test_user();

// The application of this test program.
webview::WebViewApp& gui_app();

// Runs fn on the GUI thread and returns its result.
template <typename F>
auto on_gui(F fn) {
  using R = decltype(fn());
  return webview::call_on_gui<R>(std::function<R()>(std::move(fn)));
}

// Polls `done` on the test thread until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Evaluates `script` in `window` until it gives true (the page's own
// progress, as seen from the test thread).
bool wait_for_page(webview::WebWindow& window, const std::string& script,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The window's own rendering (not the screen's: other test programs share
// the display and their windows may lie on top), saved as
// <build>/screenshots/<name>. Taken once the page has drawn two animation
// frames after its last change and `painted` (when given) holds for the
// image, or when `timeout` has passed; the compositor hands its frames over
// on its own schedule. A null image when nothing could be grabbed or saved.
QImage save_screenshot(webview::WebWindow& window, const std::string& name,
                       const std::function<bool(const QImage&)>& painted = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Drops local files or folders on the window's view as Qt delivers a drag
// from the desktop: drag enter, drag move, then drop at one point.
void drop_files(webview::WebWindow& window, const std::vector<std::filesystem::path>& paths);

// A window that goes (is closed) when the test ends, and then waits for the
// calls its page made: they may use the test's objects.
class ScopedWindow {
 public:
  explicit ScopedWindow(webview::WindowOptions options);
  ~ScopedWindow();
  webview::WebWindow& operator*() const { return *window_; }
  webview::WebWindow* operator->() const { return window_; }

 private:
  webview::WebWindow* window_;
};

}  // namespace vesk::test
