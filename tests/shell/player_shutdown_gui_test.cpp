// The real program closed while its player shows a file: the engine and its
// render context go in the right order, so the program ends cleanly, without
// libmpv's complaint about a render context left behind (which aborts).
#include <gtest/gtest.h>

#include <thread>

#include "tests/shell/app_process.h"
#include "tests/shell/x11_window.h"
#include "tests/support/devtools_client.h"
#include "tests/support/player_media.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Asks the page again every 100 ms until the condition holds or the timeout passes. The answer
// must be the JSON value true: a merely truthy one, such as an object, doesn't count, hence the
// "!!" in the first condition below.
bool page_holds(test::DevToolsPage& page, const std::string& condition, std::chrono::seconds timeout = 60s) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (page.evaluate(condition) == true) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(PlayerShutdown, ClosingTheWindowWithAFileOpenEndsCleanly) {
  test::AppProcess app;
  test::ReservedLoopbackPort debug_port;
  // Set before start(), because the web engine reads this variable from its environment as it
  // comes up.
  app.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(debug_port.port());
  app.start({});
  auto target = test::wait_for_devtools_page(debug_port.port(), "http://127.0.0.1:", 60s);
  ASSERT_TRUE(target) << app.err();
  test::DevToolsPage page((*target)["webSocketDebuggerUrl"].get<std::string>());
  ASSERT_TRUE(page_holds(page, "!!(window.veskApi && veskApi.ready && document.getElementById('player-open'))"));
  // click() returns undefined, so the comma expression gives the evaluation a plain value to
  // return.
  page.evaluate("document.querySelector('.tabs button[data-tab=\"player\"]').click(), true");
  // Json(...).dump() quotes and escapes the path, so quotes or backslashes in it can't end the
  // script's string early.
  page.evaluate(
      "(() => { document.getElementById('player-path').value = " + Json(test::quadrant_clip().string()).dump() +
      "; document.getElementById('player-open').click(); return true; })()");
  ASSERT_TRUE(page_holds(page, "document.getElementById('player-close').disabled === false"))
      << page.evaluate("document.getElementById('player-note').textContent").dump() << app.err();
  page.evaluate("document.getElementById('player-play').click(), true");

  // The player is neither paused nor closed first, so the window's closing has to take down an
  // engine still in use.
  EXPECT_TRUE(test::request_close_of_windows(app.pid()));
  EXPECT_EQ(app.wait(60s), 0) << app.err();
  EXPECT_EQ(app.err().find("Broken API use"), std::string::npos) << app.err();
  EXPECT_NE(app.out().find("[Cleanup] Native player window destroyed.\n"), std::string::npos) << app.out();
}

}  // namespace
}  // namespace vesk
