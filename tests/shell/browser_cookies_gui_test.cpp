// A new user whose home holds a browser folder that gives no cookies: an
// empty profile folder, or a cookie store that yt-dlp cannot read. Get info
// and Download, with real typing and clicks on the real page, the installed
// yt-dlp and a loopback video site, still work; an unreadable store costs
// one try without cookies, and the site's later lookups skip it.
#include <gtest/gtest.h>

#include "app/core/folders.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/shell/download_page_fixture.h"
#include "tests/shell/page_input.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::click;
using test::press_key;
using test::replace_text;
using test::wait_for_page;

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class BrowserCookiesPage : public test::DownloadPageTest {
 protected:
  BrowserCookiesPage() : DownloadPageTest({.video_site = true}) {}
  void TearDown() override {
    window.reset();
    std::error_code ec;
    fs::remove_all(chromium(), ec);
    forget_detected_browser();
  }

  // The browser folder yt-dlp is sent to by the name "chromium".
  static fs::path chromium() { return test::gui_test_root() / "home" / ".config" / "chromium"; }
  static std::string js(const std::string& text) { return Json(text).dump(); }

  // The link typed and Enter pressed; what the lookup printed on the way.
  static std::string look_up(webview::WebWindow& w, const std::string& link, const std::string& title) {
    testing::internal::CaptureStdout();
    replace_text(w, "#url", link);
    press_key(w, Qt::Key_Return);
    bool shown = wait_for_page(w, "(document.querySelector('#info h3') || {}).textContent === " + js(title), 90s);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(shown) << text_of(w, "#info") << " / " << text_of(w, "#status") << "\n" << printed;
    return printed;
  }
  // Download clicked for the link shown: the item ends done with its file.
  void download(webview::WebWindow& w, const std::string& title, size_t item) {
    click(w, "#start");
    ASSERT_TRUE(wait_for_page(w,
                              "(() => { const s = Array.from(document.querySelectorAll('#queue .q-item'))"
                              ".map(i => i.dataset.state); return s.length === " +
                                  std::to_string(item) + " && ['done', 'failed'].includes(s[" +
                                  std::to_string(item - 1) + "]); })()",
                              120s))
        << text_of(w, "#log");
    EXPECT_EQ(
        w.evaluate_js("document.querySelectorAll('#queue .q-item')[" + std::to_string(item - 1) + "].dataset.state"),
        "done")
        << text_of(w, "#log");
    EXPECT_TRUE(fs::exists(desktop() / (title + ".mp4"))) << text_of(w, "#log");
  }
};

// An empty browser folder is no browser: no cookie option at all, no retry.
TEST_F(BrowserCookiesPage, AnEmptyBrowserFolderGivesNoCookies) {
  fs::create_directories(chromium());
  site->add_page("clip", "Plain clip");
  webview::WebWindow& w = open();

  std::string printed = look_up(w, site->url("clip"), "Plain clip");
  EXPECT_NE(printed.find("Try 1/3. Cookies in args: False"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Smart Fallback"), std::string::npos) << printed;

  download(w, "Plain clip", 1);
  std::string log = text_of(w, "#log");
  EXPECT_EQ(log.find("Smart Fallback"), std::string::npos) << log;
  EXPECT_EQ(log.find("cookies database"), std::string::npos) << log;
  std::string commands = dispatch_command(backend, "get_last_run_commands", Json::array()).dump();
  EXPECT_EQ(commands.find("--cookies-from-browser"), std::string::npos) << commands;
}

// A cookie store yt-dlp cannot read (here an empty file where the database
// belongs): the lookup and the download each retry once without cookies
// and succeed; the site's next lookup goes without cookies from its start.
TEST_F(BrowserCookiesPage, AnUnreadableCookieStoreCostsOneRetry) {
  test::write_file(chromium() / "Default" / "Cookies", "");
  site->add_page("first", "First clip");
  site->add_page("second", "Second clip");
  webview::WebWindow& w = open();

  std::string printed = look_up(w, site->url("first"), "First clip");
  EXPECT_NE(printed.find("Try 1/3. Cookies in args: True"), std::string::npos) << printed;
  EXPECT_EQ(count_of(printed, "[Smart Fallback] get_video_info: Problem with cookies"), 1u) << printed;
  EXPECT_NE(printed.find("Try 2/3. Cookies in args: False"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Try 3/3"), std::string::npos) << printed;
  EXPECT_EQ(text_of(w, "#status"), "Choose a format and press Download");

  download(w, "First clip", 1);
  std::string log = text_of(w, "#log");
  EXPECT_EQ(count_of(log, "[Smart Fallback] The browser's cookies could not be read. Retrying without cookies..."), 1u)
      << log;
  EXPECT_EQ(count_of(log, "[Smart Fallback] Preparing retry without cookies..."), 1u) << log;
  EXPECT_FALSE(test::save_screenshot(w, "browser_cookies_retry_light.png").isNull());

  // The page remembers that this site's cookies failed.
  printed = look_up(w, site->url("second"), "Second clip");
  EXPECT_NE(printed.find("Try 1/3. Cookies in args: False"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Smart Fallback"), std::string::npos) << printed;
}

}  // namespace
}  // namespace vesk
