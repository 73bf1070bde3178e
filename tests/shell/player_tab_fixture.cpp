/*
 * Gives a test its turn on the display, then opens the page on the Player tab against the real
 * backend. The turn is an exclusive file lock that is held until the fixture is destroyed. Colour
 * checks then work on grabs of the whole screen.
 */
#include "tests/shell/player_tab_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <cstdlib>
#include <filesystem>

#include "app/shell/window_shell.h"
#include "tests/support/qt/gui_test.h"

namespace vesk::test {

// The bounds are inclusive and alpha is ignored: with tolerance 40, pure red accepts (215, 40, 40)
// but not (214, 0, 0).
bool colour_near(QColor got, QColor want, int tolerance) {
  return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
         std::abs(got.blue() - want.blue()) <= tolerance;
}

std::string describe(QColor c) {
  return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

ScreenTurn::ScreenTurn() {
  const char* display = std::getenv("DISPLAY");
  std::string name = std::string(display ? display : "none");
  // Keeps the display's name within one file name: ":0" becomes "_0".
  for (char& c : name)
    if (c == '/' || c == ':') c = '_';
  const std::string path = "/tmp/vesk-test-screen-" + std::to_string(::getuid()) + name + ".lock";
  // O_CLOEXEC keeps programs the test starts from inheriting the descriptor, which would hold the
  // lock after this process closes it.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

ScreenTurn::~ScreenTurn() {
  if (fd_ >= 0) ::close(fd_);
}

void PlayerTabTest::open_player_tab(const std::string& ready) {
  // Taken before the window opens, and declared first in the fixture so that it is released last.
  screen_turn = std::make_unique<ScreenTurn>();
  ASSERT_TRUE(std::filesystem::exists(stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
  use_page_test_folders(dir / "data");
  server = std::make_unique<webview::PageServer>(stand_in_page_folder());
  backend.native_player.extra_options = {{"ao", "null"}};
  window = open_stand_in_page(backend, *server, "light", "&tab=player");
  set_main_window(&**window);
  ASSERT_TRUE(wait_for_page(page(), "window.veskApi && veskApi.ready === true && " + ready));
}

void PlayerTabTest::TearDown() {
  // The player goes while the window still exists; members are destroyed only after TearDown.
  backend.close_native_player();
  set_main_window(nullptr);
}

QImage PlayerTabTest::screen() {
  return on_gui([&] {
    page().native()->raise();
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  });
}

}  // namespace vesk::test
