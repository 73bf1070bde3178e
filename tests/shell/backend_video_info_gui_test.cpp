// A new user's road on the stand-in page: paste a link of a loopback video
// site, press "Get info", and see its title, thumbnail, duration and spec
// badges, as the installed yt-dlp reads the page. The thumbnail lies on an
// HTTPS server whose certificate the web view does not trust, so the page
// shows it through fetch_remote_thumbnail as a data link.
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QWebEngineView>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/info/video_info_record.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "platform/process.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_site.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

class LinkInfoPage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ytdlp = process::which("yt-dlp");
    if (!ytdlp) GTEST_SKIP() << "no yt-dlp on PATH";
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    backend.video_info.ytdlp_path = [path = *ytdlp] { return path; };

    // The thumbnail: a real JPEG on HTTPS, trusted by the backend only.
    // SSL_CERT_FILE names <gui root>/certs/ca.pem (tests/support/qt/gui_test.h).
    certs = std::make_unique<test::TestCertificates>(test::gui_test_root() / "certs");
    test::ffmpeg_generate(dir / "thumb.jpg", {"-f", "lavfi", "-i", "color=c=orange:s=160x90", "-frames:v", "1"});
    images = std::make_unique<test::LoopbackServer>(*certs);
    images->serve_folder("/img", dir.path());
    images->start();
    site = std::make_unique<test::VideoSite>(dir / "site");
    site->add_page("watch", "Loopback clip", images->url("/img/thumb.jpg"));

    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    window = test::open_stand_in_page(backend, *server, "light");
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<test::TestCertificates> certs;
  std::unique_ptr<test::LoopbackServer> images;
  std::unique_ptr<test::VideoSite> site;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(LinkInfoPage, PastedLinkShowsTitleThumbnailDurationAndBadges) {
  webview::WebWindow& w = **window;
  ASSERT_TRUE(wait_for_page(w,
                            "window.veskApi && veskApi.ready === true && "
                            "document.getElementById('status').textContent === 'Ready'"));
  const std::string url = site->url("watch");
  w.evaluate_js("document.getElementById('url').value = " + Json(url).dump() +
                "; document.getElementById('info-btn').click(); true");

  ASSERT_TRUE(wait_for_page(w, "(document.querySelector('#info h3') || {}).textContent === 'Loopback clip'", 60s));
  ASSERT_TRUE(
      wait_for_page(w,
                    "(document.querySelector('#info img') || {src: ''}).src.startsWith('data:image/jpeg;base64,')"
                    " && document.querySelector('#info img').naturalWidth === 160",
                    30s))
      << w.evaluate_js("(document.querySelector('#info img') || {src: ''}).src.slice(0, 60)");
  Json badges = w.evaluate_js("Array.from(document.querySelectorAll('#info .badge')).map(b => b.textContent)");
  ASSERT_GE(badges.size(), 5u) << badges;
  EXPECT_EQ(Json(std::vector<Json>(badges.begin(), badges.begin() + 4)), (Json{"H.264", "720p", "25fps", "AAC"}));
  EXPECT_EQ(badges.back(), "44kHz");
  EXPECT_EQ(w.evaluate_js("document.querySelector('#info .muted').textContent"), "web \u00b7 0:02");
  EXPECT_EQ(w.evaluate_js("document.getElementById('status').textContent"), "Choose a format and press Download");

  // The record crosses to the page with its keys in order.
  w.evaluate_js("window.__keys = null; veskApi.get_video_info(" + Json(url).dump() +
                ").then(r => window.__keys = Object.keys(r)); true");
  ASSERT_TRUE(wait_for_page(w, "window.__keys !== null", 60s));
  EXPECT_EQ(w.evaluate_js("__keys"), Json(video_info_success_keys()));

  EXPECT_FALSE(test::save_screenshot(w, "link_information.png").isNull());
}

}  // namespace
}  // namespace vesk
