/*
 * Gives a GUI test process a throwaway user folder and environment, then lets code on the test
 * thread drive windows and wait for their pages. set_up_gui_test_user() has to run first, because
 * it fills the one stored root that gui_test_root() and remove_gui_test_user() read. Grabbing an
 * image and sending drag events hop to the GUI thread through on_gui(), while the waiting helpers
 * sleep on the calling thread. Called on the GUI thread, those waits would stall the very loop
 * whose progress they poll for.
 */
#include "tests/support/qt/gui_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QTimer>
#include <QWebEngineView>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vesk::test {

namespace {

std::filesystem::path& root_storage() {
  static std::filesystem::path root;
  return root;
}

}  // namespace

const std::filesystem::path& gui_test_root() { return root_storage(); }

void set_up_gui_test_user() {
  namespace fs = std::filesystem;
  // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
  // folder name afterwards. temp_directory_path() reads TMPDIR, so this has to come before TMPDIR
  // is pointed into the new root.
  std::string pattern = (fs::temp_directory_path() / "vesk-gui-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create the GUI test root");
  fs::path root = pattern;
  root_storage() = root;
  for (const char* sub : {"home", "data", "tmp", "bin", "certs"}) fs::create_directories(root / sub);
  const char* path = std::getenv("PATH");
  // The test's own bin goes first so that a stub placed there shadows the system's program: PATH
  // "/usr/bin" becomes "<root>/bin:/usr/bin". The colon is added only when PATH exists.
  std::string search = (root / "bin").string() + (path ? ":" + std::string(path) : std::string());
  ::setenv("PATH", search.c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("SSL_CERT_FILE", (root / "certs" / "ca.pem").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("VESK_DATA_DIR");
  // A runtime folder of its own: its sockets never meet another program's.
  fs::create_directories(root / "runtime");
  // Owner-only access (0700) is what a runtime folder must have; Qt checks these permissions.
  fs::permissions(root / "runtime", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
}

void remove_gui_test_user() {
  std::error_code ec;
  // An empty root means the setup never ran, and nothing is removed. The error code keeps a failed
  // removal from throwing at the program's end.
  if (!root_storage().empty()) std::filesystem::remove_all(root_storage(), ec);
}

webview::WebViewApp& gui_app() { return *webview::WebViewApp::instance(); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // timeout. A slow `done` can overrun the deadline, since it is never interrupted.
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
          // A script that throws counts as "not yet", so polling goes on until the timeout instead
          // of ending the test.
          return window.evaluate_js(script) == true;
        } catch (const std::exception&) {
          return false;
        }
      },
      timeout);
}

QImage save_screenshot(webview::WebWindow& window, const std::string& name,
                       const std::function<bool(const QImage&)>& painted, std::chrono::milliseconds timeout) {
  // The flag is cleared first, or the true left by an earlier screenshot would end the wait at
  // once. The inner callback runs one frame after the outer one.
  window.evaluate_js(
      "window.__framesDrawn = false; "
      "requestAnimationFrame(() => requestAnimationFrame(() => { window.__framesDrawn = true; })); true");
  // The result is ignored on purpose of the flow below: a page that draws no frames is still
  // grabbed. Both waits get the full timeout, so the call can take about twice that long.
  wait_for_page(window, "window.__framesDrawn === true", timeout);
  QImage shot;
  wait_until(
      [&] {
        // The grab runs on the GUI thread, but `painted` runs on the calling thread. The last
        // image is kept even when `painted` refuses it, so a time-out still saves what the window
        // showed.
        shot = on_gui([&] { return window.native()->grab().toImage(); });
        return !shot.isNull() && (!painted || painted(shot));
      },
      timeout);
  std::filesystem::path png = std::filesystem::path(VESK_TEST_BUILD_DIR) / "screenshots" / name;
  std::filesystem::create_directories(png.parent_path());
  if (shot.isNull() || !shot.save(QString::fromStdString(png.string()))) return QImage();
  return shot;
}

void drop_files(webview::WebWindow& window, const std::vector<std::filesystem::path>& paths) {
  on_gui([&] {
    QWebEngineView* view = window.view();
    // One data object serves all three events. The events do not own it, so it lives on the heap
    // and the timer below deletes it.
    auto* mime = new QMimeData();
    QList<QUrl> urls;
    for (const auto& path : paths) urls.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    mime->setUrls(urls);
    QPointF at(100, 100);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    // The view reads the data after the event returns.
    QTimer::singleShot(5000, [mime] { delete mime; });
    return true;
  });
}

ScopedWindow::ScopedWindow(webview::WindowOptions options) : window_(&gui_app().create_window(std::move(options))) {}

ScopedWindow::~ScopedWindow() {
  if (!window_->closed()) {
    try {
      // A close that its handlers cancel is forced by dropping the handlers'
      // say: the test is over.
      window_->with_native([](QMainWindow* native) { delete native; });
    } catch (const std::exception&) {
    }
  }
  // The page's last calls still use the test's objects (its command object,
  // its folders), which go right after the window.
  if (!wait_until([this] { return window_->page_calls_running() == 0; }, std::chrono::minutes(2)))
    ADD_FAILURE() << window_->page_calls_running() << " calls of the page still running after the test";
}

}  // namespace vesk::test
