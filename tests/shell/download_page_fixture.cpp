/*
 * Prepares the state each Download tab test starts from and drives the page through scripts and
 * key presses. SetUp() creates the server that open() needs, and open() stores the window that
 * page() later returns. Selectors and titles enter scripts as JSON dumps, so quotes in them cannot
 * break the JavaScript.
 */
#include "tests/shell/download_page_fixture.h"

#include "app/core/json.h"
#include "app/sessions/cookie_sources.h"
#include "app/tools/ytdlp_features.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"

namespace vesk::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void DownloadPageTest::SetUp() {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no /usr/bin/yt-dlp";
  ASSERT_TRUE(fs::exists(stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
  use_page_test_folders(data());
  std::error_code ec;
  // The Desktop lies under gui_test_root(), not in this test's dir, so leftovers must be cleared
  // here.
  fs::remove_all(desktop(), ec);
  fs::create_directories(desktop());
  forget_detected_browser();
  forget_ytdlp_features();
  backend.video_info.ytdlp_path = [] { return fs::path("/usr/bin/yt-dlp"); };
  if (setup_.video_site) site = std::make_unique<VideoSite>(dir / "site");
  server = std::make_unique<webview::PageServer>(stand_in_page_folder());
}

webview::WebWindow& DownloadPageTest::open(const std::string& scheme) {
  window = open_stand_in_page(backend, *server, scheme);
  webview::WebWindow& w = **window;
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(wait_for_page(w,
                            "window.veskApi && veskApi.ready === true && "
                            "document.getElementById('status').textContent === 'Ready'"))
      << text_of(w, "#status");
  return w;
}

fs::path DownloadPageTest::desktop() { return gui_test_root() / "home" / "Desktop"; }

std::string DownloadPageTest::text_of(webview::WebWindow& w, const std::string& selector) {
  // With no match, {} has no textContent, so the script yields ''.
  Json t = w.evaluate_js("(document.querySelector(" + Json(selector).dump() + ") || {}).textContent || ''");
  return t.is_string() ? t.get<std::string>() : "";
}

void DownloadPageTest::look_up(webview::WebWindow& w, const std::string& link, const std::string& title) {
  replace_text(w, "#url", link);
  press_key(w, Qt::Key_Return);
  // A failure here ends look_up() alone; the calling test continues.
  ASSERT_TRUE(wait_for_page(w, "(document.querySelector('#info h3') || {}).textContent === " + Json(title).dump(), 90s))
      << text_of(w, "#info") << " / " << text_of(w, "#status");
}

}  // namespace vesk::test
