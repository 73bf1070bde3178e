#pragma once
// The stand-in page opened on its Player tab, with the real backend and
// libmpv (no sound out), and the colour checks the player's GUI tests share.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <memory>
#include <string>

#include "app/shell/backend.h"
#include "platform/webview/page_server.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

// Each channel within `tolerance` of the wanted colour.
bool colour_near(QColor got, QColor want, int tolerance);
std::string describe(QColor c);

// Holds the display for one test among the processes that share it.
class ScreenTurn {
 public:
  ScreenTurn();
  ~ScreenTurn();
  ScreenTurn(const ScreenTurn&) = delete;
  ScreenTurn& operator=(const ScreenTurn&) = delete;

 private:
  int fd_ = -1;
};

class PlayerTabTest : public ::testing::Test {
 protected:
  // Opens the page and waits until `ready` (a script) answers true.
  void open_player_tab(const std::string& ready);
  void TearDown() override;
  webview::WebWindow& page() { return **window; }
  // The display as the user sees it, with this window raised over the
  // windows of other test programs that share it.
  QImage screen();

  // The tests that read the picture from the shared display raise their
  // window before each grab: one at a time, or their windows fight for the top.
  std::unique_ptr<ScreenTurn> screen_turn;
  TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<ScopedWindow> window;
};

}  // namespace vesk::test
