// The tool setup window on the real web-view layer, installing from the
// loopback download server: its page, the failure state with "Try again", and
// the window closing itself once the tools are in place.
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/shell/setup_window.h"
#include "tests/support/qt/gui_test.h"
#include "tests/tools/tool_server.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::on_gui;
using test::wait_for_page;
using test::wait_until;

// Each test opens the setup window against its own download server. Members are built in the order
// written, so the folders exist before the server starts, and they go in reverse order after
// TearDown has dealt with the window.
class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Works on a copy of the current folders, so only base_dir changes and the others stay as they
    // were.
    AppFolders f = app_folders();
    f.base_dir = VESK_TEST_BUILD_DIR;  // the icon under assets/
    set_app_folders(f);
    ASSERT_TRUE(fs::exists(f.base_dir / "assets" / "vesk_icon_64.png"));
    manifest.url = server.manifest_url();
  }
  void TearDown() override {
    // A window that closed itself after a good install is left alone. One still open, as after the
    // progress test or a failed assertion, is destroyed here while the server and folders still
    // exist.
    if (window && !window->closed()) window->destroy();
  }

  // The script must evaluate to a string, since the result is read as one; yes/no questions go to
  // evaluate_js directly.
  std::string text(const std::string& script) { return window->evaluate_js(script).get<std::string>(); }

  void screenshot(const std::string& name) { EXPECT_FALSE(test::save_screenshot(*window, name).isNull()); }

  test::ToolFolders folders;
  // SSL_CERT_FILE names <gui root>/certs/ca.pem (tests/support/qt/gui_test.h).
  test::ToolServer server{test::gui_test_root() / "certs", test::ToolServer::kKeepEnvironment};
  ManifestRequest manifest;
  // Not owned by the fixture. Null until a test opens the window, which TearDown checks for when
  // SetUp fails early.
  webview::WebWindow* window = nullptr;
};

TEST_F(SetupWindowTest, FailureOffersTryAgainAndASuccessClosesTheWindow) {
  server.set_manifest("{}");  // no tool list: the server's message
  window = &open_setup_window(test::gui_app(), manifest);
  EXPECT_EQ(window->options().title, "Vesk");
  EXPECT_EQ(window->options().width, 460);
  EXPECT_EQ(window->options().height, 172);
  EXPECT_FALSE(window->options().resizable);

  ASSERT_TRUE(wait_for_page(*window, "document.body.className === 'erreur'"));
  EXPECT_EQ(text("document.getElementById('info').textContent"),
            "Can't reach the download server. Try again in a moment.");
  EXPECT_EQ(text("getComputedStyle(document.getElementById('retry')).display"), "block");
  EXPECT_EQ(text("getComputedStyle(document.getElementById('cases')).display"), "none");
  EXPECT_EQ(text("document.querySelector('h1').textContent"), "Getting Vesk ready");
  EXPECT_TRUE(window->evaluate_js("document.querySelector('img').src.startsWith('data:image/png;base64,')"));
  screenshot("setup_window_failed.png");

  // The tool list has to be in place before the click, because the retry fetches the manifest
  // again at once.
  server.publish(Json::array({server.entry("ffmpeg", test::tool_bytes(3'000'000, 'f')),
                              server.entry("ffprobe", test::tool_bytes(1'000'000, 'p'))}));
  window->evaluate_js("document.getElementById('retry').click()");
  // The window closing is the sign that the install ended well, so the installed files are looked
  // at only after it.
  ASSERT_TRUE(wait_until([&] { return window->closed(); }));
  EXPECT_TRUE(fs::exists(folders.bin / ".installed.json"));
  EXPECT_EQ(test::read_file(folders.bin / "ffprobe"), test::tool_bytes(1'000'000, 'p'));
  // One request for the failed attempt and one for the click: the window does not retry by itself
  // in between.
  EXPECT_EQ(server.requests("/latest-linux.json"), 2);
}

TEST_F(SetupWindowTest, ProgressShowsMegabytesLeftAndFillsTheStrip) {
  server.set_manifest("{}");
  window = &open_setup_window(test::gui_app(), manifest);
  ASSERT_TRUE(wait_for_page(*window, "document.body.className === 'erreur'"));
  // "Try again" returns to connecting with an empty strip before anything arrives.
  window->evaluate_js("window.veskApi.start = function () {}; document.getElementById('retry').click()");
  // With start replaced by an empty function, the click runs only the page's own reset, so no real
  // install can overwrite the values pushed below.
  EXPECT_EQ(text("document.getElementById('info').textContent"), "Connecting...");
  EXPECT_EQ(text("document.body.className"), "");

  struct Case {
    const char* push;
    const char* shown;
  };
  // Arguments are bytes done and bytes in total. What is left is rounded up in units of 1048576:
  // 150000 - 65536 = 84464 shows as 1 MB, and 3145728 - 1048576 = 2097152 as exactly 2. More done
  // than the total shows 0, not a negative number.
  const Case cases[] = {
      {"progress(65536,150000)", "1 MB left"},
      {"progress(0,0)", "0 MB left"},
      {"progress(4000000,3000000)", "0 MB left"},
      {"progress(1048576,3145728)", "2 MB left"},
  };
  // The last case must stay last: it leaves the strip at 1048576 / 3145728, the third that the
  // pixel check below expects.
  for (const auto& c : cases) {
    window->evaluate_js(c.push);
    EXPECT_EQ(text("document.getElementById('info').textContent"), c.shown) << c.push;
  }
  // A third of the strip: some tiles drawn, the last ones still empty slots.
  ASSERT_TRUE(wait_for_page(*window, R"(
      (function () {
        var d = document.getElementById('cases').getContext('2d');
        var back = d.getImageData(76, 4, 1, 1).data, piece = d.getImageData(40, 40, 1, 1).data;
        var last = d.getImageData(780, 60, 1, 1).data;
        return back[0] === 0x5C && back[1] === 0x9E && back[2] === 0xFF &&
               piece[0] === 0xFF && piece[1] === 0xC6 && piece[2] === 0x00 &&
               !(last[0] === 0x5C && last[1] === 0x9E) && !(last[0] === 0xFF && last[1] === 0x7A);
      })())"));
  screenshot("setup_window_progress.png");
  // Complete: the last tile grown in, background and piece.
  window->evaluate_js("progress(3145728,3145728)");
  // Column 780 was still empty at one third. The check is repeated until it holds, which leaves
  // the tile time to grow before its colours are compared.
  ASSERT_TRUE(wait_for_page(*window, R"(
      (function () {
        var d = document.getElementById('cases').getContext('2d');
        var back = d.getImageData(762, 42, 1, 1).data, piece = d.getImageData(780, 78, 1, 1).data;
        return back[0] === 0x5C && back[1] === 0x9E && piece[0] === 0xFF && piece[1] === 0x7A;
      })())"));
  screenshot("setup_window_complete.png");
}

}  // namespace
}  // namespace vesk
