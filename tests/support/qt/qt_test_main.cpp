// main() of the GUI test programs: Qt's loop on the main thread (the GUI
// thread), the tests on a second thread, so that a test can wait for the page
// the way the application's own command and event threads do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/webview/webview_app.h"
#include "tests/support/qt/display_hold.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"

namespace {

bool on_x11() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return std::getenv("DISPLAY") && (!platform || std::string_view(platform) == "xcb");
}

// The tests on their own thread while the GUI loop runs on this one.
int run_tests_beside_the_gui_loop(int& argc, char** argv) {
  vesk::webview::WebViewApp app(argc, argv, {.debug = true, .quit_on_last_window_closed = false});
  int status = 1;
  std::thread tests([&] {
    status = RUN_ALL_TESTS();
    app.quit();
  });
  app.run();
  tests.join();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Without a display the tests still run on the offscreen platform.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  // A camera and a microphone of the engine's own, so that the page's
  // capture requests reach the application's permission answers.
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream", 0);
  // Every environment change happens here, while this is the only thread:
  // Qt and the web engine read the environment from their own threads.
  vesk::test::set_up_gui_test_user();
  vesk::test::freeze_environment();
  if (on_x11() && !vesk::test::hold_the_display(std::chrono::minutes(1)))
    std::fprintf(stderr, "The display %s took no connection in a minute\n", std::getenv("DISPLAY"));
  int status = run_tests_beside_the_gui_loop(argc, argv);
  vesk::test::remove_gui_test_user();
  // The application's own end: daemon threads (a page command that outlived
  // its test, servers, timers) are neither stopped nor awaited, and the
  // static objects they may still use are not destroyed under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
