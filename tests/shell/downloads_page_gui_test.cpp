// A new user's downloads, driven from the stand-in page in the main window
// with the real command object, the real yt-dlp and ffmpeg, and a generated
// video served on loopback: paste a link, pick a recipe, start, and watch the
// progress, the log and the end of the job on the page.
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "app/shell/window_shell.h"
#include "tests/shell/download_page_fixture.h"
#include "tests/shell/page_input.h"
#include "tests/support/held_download.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

class DownloadsPageTest : public test::DownloadPageTest {
 protected:
  void SetUp() override {
    DownloadPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    test::make_test_clip(dir / "www" / "clip.mp4", 2.0, 320, 240);
    media.serve_folder("/media", dir / "www");
    media.start();
  }
  void TearDown() override { window_shell_reset_for_tests(); }

  std::string js_text(const std::string& text) const { return Json(text).dump(); }
  // The page's own record of the backend's events of one kind.
  Json page_events(webview::WebWindow& w, const std::string& name) {
    return w.evaluate_js("__events.filter(e => e.name === " + js_text(name) + ").map(e => e.args)");
  }
  void start_and_wait(webview::WebWindow& w) {
    // A previous job's "Done" stays shown until the queue starts this one.
    w.evaluate_js(
        "window.__clickedAt = Date.now(), "
        "document.getElementById('start').click(), true");
    ASSERT_TRUE(
        wait_for_page(w,
                      "__events.some(e => e.name === 'onComplete' && e.at >= __clickedAt) && "
                      "['Done', 'Failed', 'Cancelled'].includes(document.getElementById('job-state').textContent)",
                      120s));
    EXPECT_EQ(w.evaluate_js("document.getElementById('job-state').textContent"), "Done")
        << w.evaluate_js("document.getElementById('log').textContent").get<std::string>();
  }

  test::LoopbackServer media;
};

TEST_F(DownloadsPageTest, PasteALinkPickVideoAndStart) {
  webview::WebWindow& w = open();
  std::string link = media.url("/media/clip.mp4");
  Json command = w.evaluate_js("document.getElementById('url').value = " + js_text(link) +
                               ", document.getElementById('recipe').value = 'video', "
                               "document.getElementById('recipe').dispatchEvent(new Event('change')), "
                               "document.getElementById('command').value");
  EXPECT_EQ(command,
            "yt-dlp -f \"bv*+ba/b\" -o \"" + (desktop() / "%(title)s.%(ext)s").string() + "\" \"" + link + "\"");
  start_and_wait(w);

  fs::path file = desktop() / "clip.mp4";
  EXPECT_EQ(fs::file_size(file), fs::file_size(dir / "www" / "clip.mp4"));
  std::string log = w.evaluate_js("document.getElementById('log').textContent");
  EXPECT_NE(log.find("[download] Destination: " + file.string()), std::string::npos) << log;
  // Progress is drawn on the page's next animation frame.
  wait_for_page(w, "document.getElementById('percent').textContent === '100%'");
  EXPECT_EQ(w.evaluate_js("document.getElementById('percent').textContent"), "100%");
  EXPECT_NE(w.evaluate_js("document.getElementById('output').textContent").get<std::string>().find(file.string()),
            std::string::npos);
  Json done = page_events(w, "onComplete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0][0], true);
}

// The job part of the card, as a user meets it: nothing but the buttons
// before a job runs; the running job's own link while another link is looked
// up; no speed or time left while paused; "Done" at 100 % even when a
// progress push comes in after the end; and a fresh card for the next link.
TEST_F(DownloadsPageTest, TheCardFollowsItsJobNotTheLinkBox) {
  test::HeldDownload held(test::read_file(dir / "www" / "clip.mp4"), 50);
  webview::WebWindow& w = open();
  auto text = [&](const std::string& id) -> std::string {
    return w.evaluate_js("document.getElementById('" + id + "').textContent");
  };
  EXPECT_EQ(w.evaluate_js("document.getElementById('job').hidden"), true) << "an empty 0 % line before any job";
  EXPECT_FALSE(test::save_screenshot(w, "download_card_idle_light.png").isNull());

  test::replace_text(w, "#url", held.url());
  test::click(w, "#start");
  ASSERT_TRUE(wait_for_page(w,
                            "document.getElementById('file-percent').textContent === 'This file 50%' && "
                            "document.getElementById('speed').textContent !== ''",
                            90s))
      << text("log");
  EXPECT_EQ(text("job-link"), held.url());

  // Another link looked up while the job runs: the card's job part stays the job's.
  std::string other = media.url("/media/clip.mp4");
  test::replace_text(w, "#url", other);
  test::press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('chooser').hidden", 90s)) << text("info");
  EXPECT_EQ(w.evaluate_js("document.getElementById('job').hidden"), false);
  EXPECT_EQ(text("job-link"), held.url());
  EXPECT_EQ(text("job-state"), "Running");
  EXPECT_FALSE(test::save_screenshot(w, "download_card_other_link_light.png").isNull());

  test::click(w, "#pause");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('job-state').textContent === 'Paused'", 30s));
  EXPECT_EQ(text("speed") + text("eta"), "") << "speed and time left while paused";
  EXPECT_EQ(text("file-percent"), "This file 50%");
  EXPECT_FALSE(test::save_screenshot(w, "download_card_paused_light.png").isNull());
  test::click(w, "#resume");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('job-state').textContent === 'Running'", 30s));
  held.release();
  ASSERT_TRUE(wait_for_page(w,
                            "document.getElementById('job-state').textContent === 'Done' && "
                            "document.getElementById('percent').textContent === '100%'",
                            90s))
      << text("log");

  // A push of the ended job that arrives late changes nothing.
  backend.call_react_callback("onProgress", {98.0, "2.00MiB/s", "00:01", 98.0});
  EXPECT_FALSE(wait_for_page(w, "document.getElementById('percent').textContent !== '100%'", 3s))
      << text("percent") << " under " << text("job-state");
  EXPECT_EQ(text("speed") + text("file-percent"), "");

  // The next link's card shows nothing of the ended job (its queue row keeps it).
  test::replace_text(w, "#url", other + "?again");
  test::press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('chooser').hidden", 90s)) << text("info");
  EXPECT_EQ(w.evaluate_js("document.getElementById('job').hidden"), true);
  EXPECT_EQ(text("job-state"), "");
  EXPECT_EQ(w.evaluate_js("document.querySelector('#queue .q-item').dataset.state"), "done");
  EXPECT_FALSE(test::save_screenshot(w, "download_card_next_link_light.png").isNull());
}

// Closing the window while a download runs asks in the page's own dialog
// (never the web view's confirm box); "Stop and close" cancels the job,
// which takes its partial file away, and closes the window once it ended.
TEST_F(DownloadsPageTest, ClosingDuringADownloadAsksInThePageAndStopsIt) {
  test::HeldDownload held(test::read_file(dir / "www" / "clip.mp4"), 50);
  webview::WebWindow& w = open();
  window_shell_reset_for_tests();
  set_main_window(&w);
  qt_prepare_invoke();  // the window controls answer, as after the first "shown"
  w.evaluate_js("window.confirm = (q) => { window.__confirmed = q; return true; }, true");
  test::replace_text(w, "#url", held.url());
  test::click(w, "#start");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('file-percent').textContent === 'This file 50%'", 90s))
      << w.evaluate_js("document.getElementById('log').textContent").get<std::string>();
  auto partial_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(desktop())) names.push_back(entry.path().filename().string());
    return names;
  };
  ASSERT_EQ(partial_files(), std::vector<std::string>{"clip.mp4.part"});

  test::click(w, "#win-close");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('close-dialog').open"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('close-question').textContent"),
            "A download is running. Close Vesk and stop it?");
  EXPECT_EQ(w.evaluate_js("window.__confirmed === undefined"), true) << "the web view's confirm box asked";
  EXPECT_FALSE(test::save_screenshot(w, "close_during_download_light.png").isNull());
  test::click(w, "#close-keep");
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('close-dialog').open"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('job-state').textContent"), "Running");

  test::click(w, "#win-close");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('close-dialog').open"));
  test::click(w, "#close-stop");
  EXPECT_TRUE(test::wait_until([&] { return w.closed(); }, 60s)) << "the window stayed open";
  // The job ended as a cancel before the window went (not killed with the application).
  EXPECT_TRUE(test::wait_until(
      [&] { return test::read_file(dir / "data" / "app.log").find("job end: cancelled") != std::string::npos; }));
  EXPECT_EQ(partial_files(), std::vector<std::string>{}) << "the stopped download's partial file stayed";
}

// A file held at 86 % by the server: a job that fetches one file has no
// second stream to leave room for, so its bar follows the file, whose own
// percent stands beside it.
TEST_F(DownloadsPageTest, TheRunningFileShowsItsOwnPercent) {
  std::string bytes = test::read_file(dir / "www" / "clip.mp4");
  test::HeldDownload slow(bytes, 86);
  webview::WebWindow& w = open();
  test::replace_text(w, "#url", slow.url());
  test::click(w, "#start");
  bool held = wait_for_page(w, "document.getElementById('file-percent')?.textContent === 'This file 86%'", 90s);
  std::string shown = w.evaluate_js(
      "[document.getElementById('percent').textContent, "
      "document.getElementById('file-percent')?.textContent].join(' / ')");
  if (held) {
    EXPECT_FALSE(test::save_screenshot(w, "download_file_percent_light.png").isNull());
  }
  slow.release();
  ASSERT_TRUE(held) << shown << "\n" << w.evaluate_js("document.getElementById('log').textContent").get<std::string>();
  EXPECT_EQ(shown, "86% / This file 86%");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('job-state').textContent === 'Done'", 90s));
  EXPECT_TRUE(wait_for_page(w, "document.getElementById('file-percent').hidden"));
  EXPECT_EQ(fs::file_size(desktop() / "clip.mp4"), bytes.size());
}

}  // namespace
}  // namespace vesk
