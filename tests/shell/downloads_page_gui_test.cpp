// A new user's downloads, driven from the stand-in page in the main window
// with the real command object, the real yt-dlp and ffmpeg, and a generated
// video served on loopback: paste a link, pick a recipe, start, and watch the
// progress, the log and the end of the job on the page.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "app/tools/ytdlp_features.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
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

class DownloadsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    std::error_code ec;
    fs::remove_all(desktop(), ec);
    fs::create_directories(desktop());
    forget_detected_browser();
    forget_ytdlp_features();

    test::make_test_clip(dir / "www" / "clip.mp4", 2.0, 320, 240);
    media.serve_folder("/media", dir / "www");
    media.start();
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
  }

  webview::WebWindow& open() {
    window = test::open_stand_in_page(backend, *server, "light");
    webview::WebWindow& w = **window;
    EXPECT_TRUE(wait_for_page(w,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    return w;
  }
  fs::path desktop() const { return test::gui_test_root() / "home" / "Desktop"; }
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

  test::TempDir dir;
  test::LoopbackServer media;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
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

// A file held at 86 % by the server: the job's bar keeps its share for the
// first file, and the file's own percent stands beside it.
TEST_F(DownloadsPageTest, TheRunningFileShowsItsOwnPercent) {
  std::string bytes = test::read_file(dir / "www" / "clip.mp4");
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  test::LoopbackServer slow;
  // yt-dlp reads in blocks and shows a block once it is whole, so a stalled
  // connection would give it the bytes up to 86 % only at its socket
  // timeout. The first answer ends there instead; yt-dlp resumes with a
  // range request, which is held until the test has seen the percent.
  slow.server().Get("/held/clip.mp4", [&](const httplib::Request& req, httplib::Response& res) {
    const size_t head = bytes.size() * 86 / 100;
    const bool resumed = req.has_header("Range");
    res.set_content_provider(bytes.size(), "video/mp4",
                             [&, head, resumed](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == head) {
                                 if (!resumed) return false;
                                 std::unique_lock lock(mutex);
                                 released_cv.wait_for(lock, 120s, [&] { return released; });
                               }
                               size_t end = std::min(offset + 16384, offset < head ? head : bytes.size());
                               return sink.write(bytes.data() + offset, end - offset);
                             });
  });
  slow.start();
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  };

  webview::WebWindow& w = open();
  test::replace_text(w, "#url", slow.url("/held/clip.mp4"));
  test::click(w, "#start");
  bool held = wait_for_page(w, "document.getElementById('file-percent')?.textContent === 'This file 86%'", 90s);
  std::string shown = w.evaluate_js(
      "[document.getElementById('percent').textContent, "
      "document.getElementById('file-percent')?.textContent].join(' / ')");
  if (held) {
    EXPECT_FALSE(test::save_screenshot(w, "download_file_percent_light.png").isNull());
  }
  release();
  ASSERT_TRUE(held) << shown << "\n" << w.evaluate_js("document.getElementById('log').textContent").get<std::string>();
  EXPECT_EQ(shown, "39% / This file 86%");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('job-state').textContent === 'Done'", 90s));
  EXPECT_TRUE(wait_for_page(w, "document.getElementById('file-percent').hidden"));
  EXPECT_EQ(fs::file_size(desktop() / "clip.mp4"), bytes.size());
  slow.stop();
}

}  // namespace
}  // namespace vesk
