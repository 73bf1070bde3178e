// A new user's road on the stand-in page: paste a link of a loopback video
// site, press "Get info", and see its title, thumbnail, duration and spec
// badges, as the installed yt-dlp reads the page. The thumbnail lies on an
// HTTPS server whose certificate the web view does not trust, so the page
// shows it through fetch_remote_thumbnail as a data link. Several links
// pasted at once and a playlist's items are answered one by one as the batch
// resolves them, and Stop ends a lookup under way, single link or batch.
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QWebEngineView>
#include <mutex>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/info/online/video_info_record.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "platform/process.h"
#include "tests/shell/page_input.h"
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
    backend.video_info.thumbnail_addresses.allow_for_tests = is_loopback_address;  // the image server's address

    // The thumbnail: a real JPEG on HTTPS, trusted by the backend only.
    // SSL_CERT_FILE names <gui root>/certs/ca.pem (tests/support/qt/gui_test.h).
    certs = std::make_unique<test::TestCertificates>(test::gui_test_root() / "certs");
    test::ffmpeg_generate(dir / "thumb.jpg", {"-f", "lavfi", "-i", "color=c=orange:s=160x90", "-frames:v", "1"});
    images = std::make_unique<test::LoopbackServer>(*certs);
    images->serve_folder("/img", dir.path());
    images->server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(referers_lock);
      referers.push_back(req.get_header_value("Referer"));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    images->start();
    site = std::make_unique<test::VideoSite>(dir / "site");
    site->add_page("watch", "Loopback clip", images->url("/img/thumb.jpg"));

    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    window = test::open_stand_in_page(backend, *server, "light");
    ASSERT_TRUE(wait_for_page(page(),
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
  }

  webview::WebWindow& page() { return **window; }
  Json js(const std::string& script) { return page().evaluate_js(script); }
  std::string text_of(const std::string& selector) {
    return js("(document.querySelector(" + Json(selector).dump() + ") || {}).textContent || ''");
  }
  Json page_events(const std::string& name) {
    return js("__events.filter(e => e.name === " + Json(name).dump() + ").map(e => e.args)");
  }
  // Types one link per line into the "Several links at once" box.
  void write_links(const std::vector<std::string>& links) {
    test::click(page(), "#batch summary");
    test::click(page(), "#batch-links");
    for (size_t i = 0; i < links.size(); ++i) {
      if (i) test::press_key(page(), Qt::Key_Return);
      test::type_text(page(), links[i]);
    }
    std::string all;
    for (const std::string& link : links) all += (all.empty() ? "" : "\n") + link;
    ASSERT_TRUE(wait_for_page(page(), "document.getElementById('batch-links').value === " + Json(all).dump()));
  }
  std::vector<std::string> rows(const std::string& selector) {
    return js("[...document.querySelectorAll(" + Json(selector).dump() + ")].map(e => e.textContent)")
        .get<std::vector<std::string>>();
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<test::TestCertificates> certs;
  std::unique_ptr<test::LoopbackServer> images;
  std::unique_ptr<test::VideoSite> site;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
  std::mutex referers_lock;
  std::vector<std::string> referers;  // of each request the image server was sent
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
  {
    // The picture was asked for as the link's own page asks for it.
    std::lock_guard lock(referers_lock);
    EXPECT_EQ(referers, std::vector<std::string>{url});
  }
  Json badges = w.evaluate_js("Array.from(document.querySelectorAll('#info .badge')).map(b => b.textContent)");
  ASSERT_GE(badges.size(), 5u) << badges;
  EXPECT_EQ(Json(std::vector<Json>(badges.begin(), badges.begin() + 4)), (Json{"H.264", "720p", "25fps", "AAC"}));
  EXPECT_EQ(badges.back(), "44kHz");
  EXPECT_EQ(w.evaluate_js("document.querySelector('#info .muted').textContent"), "web \u00b7 0:02");
  // Longer lengths in the same facts line, drawn by the same function into
  // a box of their own: minutes wrap at the hour, seconds round, and a
  // record without a length shows none.
  w.evaluate_js(
      "window.__facts = null; import(location.origin + '/sections/download/link_info.js').then(m => {"
      "  window.__facts = [59.6, 605, 3599.4, 3600, 3723, 36000 + 59 * 60 + 59.5, undefined].map(d => {"
      "    const box = document.createElement('div');"
      "    m.renderInfo(box, {title: 'Long', platform: 'web', duration: d}, '');"
      "    return box.querySelector('.muted').textContent; }); }), true");
  ASSERT_TRUE(wait_for_page(w, "window.__facts !== null"));
  EXPECT_EQ(w.evaluate_js("__facts"), (Json{"web \u00b7 1:00", "web \u00b7 10:05", "web \u00b7 59:59",
                                            "web \u00b7 1:00:00", "web \u00b7 1:02:03", "web \u00b7 11:00:00", "web"}));
  EXPECT_EQ(w.evaluate_js("document.getElementById('status').textContent"), "Choose a format and press Download");

  // The record crosses to the page with its keys in order.
  w.evaluate_js("window.__keys = null; veskApi.get_video_info(" + Json(url).dump() +
                ").then(r => window.__keys = Object.keys(r)); true");
  ASSERT_TRUE(wait_for_page(w, "window.__keys !== null", 60s));
  EXPECT_EQ(w.evaluate_js("__keys"), Json(video_info_success_keys()));

  EXPECT_FALSE(test::save_screenshot(w, "link_information.png").isNull());
}

TEST_F(LinkInfoPage, SeveralLinksAreLookedUpInOneBatchEachShownAsItComes) {
  site->add_page("first", "First clip");
  site->add_page("second", "Second clip");
  site->add_empty_page("broken");
  // A page the site does not have ("missing": HTTP 404), on one line with the next link.
  write_links({site->url("first"), site->url("broken"), site->url("missing") + " " + site->url("second")});
  test::click(page(), "#batch-lookup");

  ASSERT_TRUE(
      wait_for_page(page(), "document.getElementById('batch-state').textContent === '2 of 4 links found'", 120s))
      << text_of("#batch-state");
  EXPECT_EQ(rows("#batch-results .b-title"),
            (std::vector<std::string>{"First clip", site->url("broken"), site->url("missing"), "Second clip"}));
  std::vector<std::string> facts = rows("#batch-results .b-facts");
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(facts[0].rfind("web · 0:02 · H.264", 0), 0u) << facts[0];
  EXPECT_EQ(facts[1], "No video or sound was found on this page");
  EXPECT_EQ(facts[2], "The page or file was not found (HTTP 404)");
  EXPECT_EQ(js("document.querySelectorAll('#batch-results [data-state=\"failed\"]').length"), 2);

  // One batch (one site), each record pushed on its own, then its end.
  Json results = page_events("onVideoInfoResult");
  ASSERT_EQ(results.size(), 4u) << results;
  for (const Json& r : results) EXPECT_EQ(r[0], results[0][0]);
  Json done = page_events("onVideoInfoBatchDone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0][0], results[0][0]);
  EXPECT_EQ(done[0][1], (Json{{"blocked", nullptr}, {"cancelled", false}}));
  EXPECT_TRUE(js("document.getElementById('batch-cancel').hidden && document.getElementById('info-cancel').hidden"));
  EXPECT_FALSE(test::save_screenshot(page(), "download_several_links.png").isNull());
}

TEST_F(LinkInfoPage, EachItemOfAPlaylistIsLookedUp) {
  site->add_playlist_page("playlist", "Three clips", 3);
  test::click(page(), "#url");
  test::type_text(page(), site->url("playlist"));
  test::click(page(), "#info-btn");
  ASSERT_TRUE(wait_for_page(page(), "!document.getElementById('playlist').hidden", 120s)) << text_of("#status");
  EXPECT_EQ(js("document.querySelectorAll('#playlist-entries li').length"), 3);

  test::click(page(), "#playlist-lookup");
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('status').textContent === 'Each item looked up'", 120s))
      << text_of("#status");
  // The items are the clip's own file: yt-dlp knows only where it lies.
  EXPECT_EQ(rows("#playlist-entries .pl-facts"), (std::vector<std::string>{"web", "web", "web"}));
  // No item's picture height is known: the quality list offers "Best" alone.
  EXPECT_EQ(js("[...document.querySelectorAll('#fmt-res option')].map(o => o.textContent)"), (Json{"Best"}));
  EXPECT_EQ(js("document.querySelectorAll('#playlist-entries li[data-state=\"done\"]').length"), 3);
  Json results = page_events("onVideoInfoResult");
  ASSERT_EQ(results.size(), 3u);
  for (const Json& r : results) EXPECT_EQ(r[2].value("title", ""), "clip") << r;
  EXPECT_EQ(page_events("onVideoInfoBatchDone").size(), 1u);
  EXPECT_FALSE(test::save_screenshot(page(), "download_playlist_items.png").isNull());
}

// A post that holds three videos shows its first; "Show" for item 2 looks
// that item up alone (the post's link and the item's place in it), and the
// download command then asks for that item.
TEST_F(LinkInfoPage, OneVideoOfAPostIsLookedUpByItsPlace) {
  site->add_playlist_page("post", "Three clips", 3);
  test::click(page(), "#url");
  test::type_text(page(), site->url("post"));
  test::click(page(), "#info-btn");
  ASSERT_TRUE(
      wait_for_page(page(), "(document.querySelector('#info h3') || {}).textContent === 'Three clips (1)'", 120s))
      << text_of("#info") << " / " << text_of("#status");
  ASSERT_FALSE(js("document.getElementById('post-item').hidden"));

  test::replace_text(page(), "#post-item-index", "2");
  test::click(page(), "#post-item-show");
  ASSERT_TRUE(
      wait_for_page(page(), "(document.querySelector('#info h3') || {}).textContent === 'Three clips (2)'", 120s))
      << text_of("#info") << " / " << text_of("#status");
  EXPECT_EQ(js("document.getElementById('post-item-index').value"), "2");
  std::string command = js("document.getElementById('command').value");
  EXPECT_NE(command.find(" --playlist-items 2 -o "), std::string::npos) << command;
  EXPECT_TRUE(js("document.getElementById('info-cancel').hidden"));
  EXPECT_FALSE(test::save_screenshot(page(), "download_post_item.png").isNull());
}

// While the site holds its answers back, Stop kills the lookups: the link's
// card says it stopped, and every link of the batch ends "Cancelled".
TEST_F(LinkInfoPage, StopEndsALookupUnderWay) {
  site->add_page("slow", "Slow clip");
  site->add_page("later", "Later clip");
  site->hold();

  test::click(page(), "#url");
  test::type_text(page(), site->url("slow"));
  test::click(page(), "#info-btn");
  ASSERT_TRUE(test::wait_until([&] { return site->requests("slow") >= 1; }, 120s));
  ASSERT_TRUE(wait_for_page(page(), "!document.getElementById('info-cancel').hidden"));
  test::click(page(), "#info-cancel");
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('status').textContent === 'Lookup stopped'", 60s))
      << text_of("#status");
  EXPECT_TRUE(js("document.getElementById('info').hidden && document.getElementById('info-cancel').hidden"));

  write_links({site->url("slow"), site->url("later")});
  test::click(page(), "#batch-lookup");
  ASSERT_TRUE(test::wait_until([&] { return site->requests("slow") >= 2; }, 120s));
  ASSERT_TRUE(wait_for_page(page(), "!document.getElementById('batch-cancel').hidden"));
  test::click(page(), "#batch-cancel");
  ASSERT_TRUE(wait_for_page(
      page(), "document.getElementById('batch-state').textContent === 'Lookup stopped: 0 of 2 links found'", 60s))
      << text_of("#batch-state");
  EXPECT_EQ(rows("#batch-results .b-facts"), (std::vector<std::string>{"Cancelled", "Cancelled"}));
  Json done = page_events("onVideoInfoBatchDone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0][1], (Json{{"blocked", nullptr}, {"cancelled", true}}));
  EXPECT_FALSE(test::save_screenshot(page(), "download_lookup_stopped.png").isNull());
  site->release();
}

}  // namespace
}  // namespace vesk
