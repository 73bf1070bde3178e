// The page's security policy in the real page, served as the application
// serves it: a picture and a script from another origin are refused before
// any request leaves, inline scripts and eval do not run, and what the page
// itself loads (its files, inline data, the image viewer's pictures) does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/previews/image_viewer.h"
#include "app/previews/video_server.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "app/shell/page_security.h"
#include "platform/process.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::wait_for_page;

// Runs the page in a real window against a second loopback server that stands for another origin.
// SetUp starts both servers and opens the window, and the tests then drive the page with scripts
// or ask its server for headers. The foreign server counts the GETs it gets, so a test can tell a
// load stopped by the policy from one that was sent and failed. Members are destroyed in reverse
// order: the window goes before the page server and backend it was opened with.
class PageSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    test::ffmpeg_generate(dir / "pic.png", {"-f", "lavfi", "-i", "color=c=red:s=40x30", "-frames:v", "1"});
    // The pattern takes a GET for whatever path, so even a picture request would be counted. The
    // handler runs on the server's thread, hence the atomic counter, and its script body leaves a
    // mark in the page if it is ever run.
    foreign.server().Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++foreign_requests;
      res.set_content("window.foreignScriptRan = true;", "text/javascript");
    });
    foreign.start();
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    window = test::open_stand_in_page(backend, *server, "light");
    // Scripts sent earlier could find no `veskApi` or a page still loading, so the tests start
    // from the ready state.
    ASSERT_TRUE(wait_for_page(page(),
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
  }
  // The counter is declared after the server and so dies before it; stopping here, while the
  // members are still alive, keeps a late request from touching a dead counter.
  ~PageSecurity() override { foreign.stop(); }
  webview::WebWindow& page() { return **window; }

  test::TempDir dir;
  test::LoopbackServer foreign;  // another origin on this machine: 127.0.0.1, another port
  std::atomic<int> foreign_requests{0};
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(PageSecurity, ForeignPicturesAndScriptsAreBlockedAndThePagesOwnLoads) {
  webview::WebWindow& w = page();
  const std::string picture = foreign.url("/pic.png");
  const std::string script = foreign.url("/foreign.js");
  const std::string named = "http://localhost:" + std::to_string(foreign.port()) + "/named.png";
  // The violation listener goes in before the first probe, or early refusals would be missed.
  // `Json(...).dump()` turns each URL into a quoted script literal, and the try blocks let the
  // script go on after a refused eval.
  w.evaluate_js(
      "window.violations = [];"
      "document.addEventListener('securitypolicyviolation', e => violations.push([e.effectiveDirective, "
      "e.blockedURI]));"
      "function probe(id, src) {"
      "  const img = document.createElement('img'); img.id = id;"
      "  img.onload = () => img.dataset.state = 'loaded'; img.onerror = () => img.dataset.state = 'blocked';"
      "  img.src = src; document.body.appendChild(img); }"
      "probe('foreign-img', " +
      Json(picture).dump() + "); probe('named-img', " + Json(named).dump() +
      ");"
      "probe('data-img', 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==');"
      "const s = document.createElement('script'); s.src = " +
      Json(script).dump() +
      ";"
      "s.onerror = () => window.foreignScriptBlocked = true; document.head.appendChild(s);"
      "const inline = document.createElement('script'); inline.textContent = 'window.inlineRan = true;';"
      "document.head.appendChild(inline);"
      "try { eval('window.evalRan = true'); } catch (e) { window.evalRefused = String(e); }"
      "try { new Function('window.functionRan = true')(); } catch (e) { window.functionRefused = String(e); }"
      "true");
  // Each load must have settled first: a flag read too early would be false merely because nothing
  // had happened yet.
  ASSERT_TRUE(wait_for_page(w,
                            "!!(document.getElementById('foreign-img').dataset.state && "
                            "document.getElementById('named-img').dataset.state && "
                            "document.getElementById('data-img').dataset.state && window.foreignScriptBlocked)"));
  // This state alone proves little, since the foreign server answers with script text that would
  // fail as a picture too; the violations and the request count below settle it.
  EXPECT_EQ(w.evaluate_js("document.getElementById('foreign-img').dataset.state"), "blocked");
  EXPECT_EQ(w.evaluate_js("document.getElementById('named-img').dataset.state"), "blocked");
  EXPECT_EQ(w.evaluate_js("document.getElementById('data-img').dataset.state"), "loaded");
  EXPECT_EQ(w.evaluate_js("[!!window.foreignScriptRan, !!window.inlineRan, !!window.evalRan, !!window.functionRan]"),
            (Json{false, false, false, false}));
  // The `|| ''` yields a string when nothing was thrown, so the check fails cleanly instead of the
  // conversion throwing.
  EXPECT_NE(w.evaluate_js("window.evalRefused || ''").get<std::string>().find("EvalError"), std::string::npos);
  EXPECT_NE(w.evaluate_js("window.functionRefused || ''").get<std::string>().find("EvalError"), std::string::npos);
  Json violations = w.evaluate_js("violations.map(v => v.join(' '))");
  for (const std::string& expected : {"img-src " + picture, "img-src " + named, "script-src-elem " + script})
    EXPECT_NE(std::find(violations.begin(), violations.end(), Json(expected)), violations.end())
        << expected << " in " << violations;
  EXPECT_EQ(foreign_requests, 0) << "nothing was requested from the other origin";

  // The image viewer's pictures are the page's own.
  w.evaluate_js("veskApi.image_preview_url(" + Json((dir / "pic.png").string()).dump() +
                ").then(r => { window.viewerAnswer = r; probe('viewer-img', r.url); }); true");
  ASSERT_TRUE(wait_for_page(w, "!!(document.getElementById('viewer-img') || {dataset: {}}).dataset.state"))
      << w.evaluate_js("JSON.stringify(window.viewerAnswer)");
  EXPECT_EQ(w.evaluate_js("document.getElementById('viewer-img').dataset.state"), "loaded");
  // The generated picture is 40x30, so a width of 40 shows that this very file was decoded.
  EXPECT_EQ(w.evaluate_js("document.getElementById('viewer-img').naturalWidth"), 40);

  // The refusals reach the application's log.
  ASSERT_TRUE(test::wait_until([&] {
    return test::read_file(dir / "data" / "app.log").find("security policy: img-src " + picture) != std::string::npos;
  })) << test::read_file(dir / "data" / "app.log");
  test::save_screenshot(w, "page_security_policy.png", [](const QImage&) { return true; });
}

// The header as the page server sends it: the held ports of this run's
// image viewer and video server, and nothing looser.
TEST_F(PageSecurity, TheHeaderNamesTheRunsOwnServers) {
  // curl writes the headers to standard output and drops the body, so `head.out` holds only
  // headers.
  process::RunResult head =
      process::run_capture({"curl", "-sS", "-D", "-", "-o", "/dev/null", server->url("index.html")});
  std::string expected = page_security_policy(image_viewer().origin(), video_server_slot().origin());
  // Matching through the line's end means nothing may follow the expected policy in the header.
  EXPECT_NE(head.out.find("Content-Security-Policy: " + expected + "\r\n"), std::string::npos) << head.out;
  ASSERT_EQ(image_viewer().url_for((dir / "pic.png").string())["ok"], true);
  // The policy was built before the viewer was asked for a picture, so a match shows that the port
  // it named is still the one in use.
  EXPECT_NE(expected.find("img-src 'self' data: blob: http://127.0.0.1:" + std::to_string(image_viewer().port())),
            std::string::npos)
      << "the viewer listens on the port the policy names: " << expected;
  image_viewer().release();
  EXPECT_EQ(expected.find("*"), std::string::npos) << expected;
  // Pinned word for word, so a loosened or dropped directive fails here.
  EXPECT_EQ(page_security_policy("", ""),
            "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "media-src 'self' blob:; connect-src 'self'; font-src 'self' data:; manifest-src 'self'; worker-src "
            "'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors "
            "'none'");
}

}  // namespace
}  // namespace vesk
