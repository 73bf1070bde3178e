// The real program's Updates tab against a loopback update server (HTTPS with
// a test CA, a manifest signed with a key made at test time): a click on
// "Check now" downloads and verifies the offered release, and the tab and the
// status line say so from the backend's own pushes; "Install and relaunch"
// puts it in the running AppImage's place and starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/core/base64.h"
#include "app/core/json_forms.h"
#include "app/core/sha256.h"
#include "app/tools/update_records.h"
#include "tests/shell/app_process.h"
#include "tests/shell/self_updating_tools.h"
#include "tests/shell/x11_window.h"
#include "tests/support/devtools_client.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signing.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2 MiB: the release starts as a script and ends in comment lines.
std::string release_script() {
  std::string s = "#!/bin/sh\necho \"$0\" >\"$HOME/relaunched\"\nexit 0\n";
  while (s.size() < 2 * 1048576) s += "# padding\n";
  return s.substr(0, 2 * 1048576 - 1) + "\n";
}

class AppUpdate : public ::testing::Test {
 protected:
  AppUpdate() {
    server.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    // The second half waits while `held` (at most 25 s: the program gives
    // up on a silent server after 30).
    server.server().Get("/Vesk.AppImage", [this](const httplib::Request&, httplib::Response& res) {
      const size_t head = release.size() / 2;
      res.set_content_provider(release.size(), "application/octet-stream",
                               [this, head](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == head) {
                                   std::unique_lock lock(gate_mutex);
                                   gate.wait_for(lock, 25s, [this] { return !held; });
                                 }
                                 size_t end = std::min(offset + 65536, offset < head ? head : release.size());
                                 return sink.write(release.data() + offset, end - offset);
                               });
    });
    server.start();
    // The release's address names the port, which start() chose.
    Json payload{
        {"version", "99.0.0"},
        {"appimage",
         {{"url", server.origin() + "/Vesk.AppImage"}, {"sha256", sha256_hex(release)}, {"size", release.size()}}},
        {"notes_linux", {"Faster checks", "A steadier tray"}}};
    manifest = to_indented_json(key.signed_document(payload));
  }
  ~AppUpdate() override {
    let_the_download_finish();
    server.stop();
  }
  void let_the_download_finish() {
    std::lock_guard lock(gate_mutex);
    held = false;
    gate.notify_all();
  }

  void start() {
    app.env["APP_UPDATE_ORIGIN"] = server.origin() + "/";
    app.env["UPDATE_PUBLIC_KEY"] = key.public_key_b64();
    app.env["SSL_CERT_FILE"] = certs.ca_cert.string();
    app.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(debug_port.port());
    app.start({});
    auto target = test::wait_for_devtools_page(debug_port.port(), "http://127.0.0.1:", 60s);
    ASSERT_TRUE(target) << app.err();
    page = std::make_unique<test::DevToolsPage>((*target)["webSocketDebuggerUrl"].get<std::string>());
  }
  // Waits up to a minute (a loaded machine is slow) for `expression` to be true.
  bool page_holds(const std::string& expression) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      try {
        if (page->evaluate(expression) == true) return true;
      } catch (const std::runtime_error&) {
        // The page is still loading: its elements are not there yet.
      }
    return false;
  }
  void save_screenshot(const std::string& name) {
    std::optional<std::string> shot =
        decode_base64_strict(page->command("Page.captureScreenshot", {{"format", "png"}}).value("data", ""));
    ASSERT_TRUE(shot);
    fs::create_directories(fs::path(VESK_TEST_BUILD_DIR) / "screenshots");
    test::write_file(fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / name, *shot);
  }
  std::string text_of(const std::string& id) {
    return page->evaluate("document.getElementById('" + id + "').textContent").get<std::string>();
  }

  test::TempDir cert_dir;
  test::TestCertificates certs{cert_dir.path()};
  test::LoopbackServer server{certs};
  test::TestSigningKey key;
  // A release that, started, says so in the home folder.
  std::string release = release_script();
  std::string manifest;
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool held = false;
  test::AppProcess app;
  test::ReservedLoopbackPort debug_port;
  std::unique_ptr<test::DevToolsPage> page;
};

TEST_F(AppUpdate, CheckNowDownloadsTheOfferAndTheStatusLineSaysItIsReady) {
  start();
  ASSERT_TRUE(page_holds("document.getElementById('status').textContent === 'Ready'"));
  // No update was installed before this start: nothing says there was.
  EXPECT_EQ(page->evaluate("document.getElementById('updates-notice').hidden"), true);
  page->click(".tabs button[data-tab=\"updates\"]");
  ASSERT_TRUE(page_holds("document.documentElement.dataset.tab === 'updates'"));
  // Read when the tab is shown, not at start.
  EXPECT_TRUE(page_holds("document.getElementById('updates-ytdlp').textContent.startsWith('yt-dlp ')"))
      << text_of("updates-ytdlp");
  page->click("#updates-check");
  ASSERT_TRUE(
      page_holds("document.getElementById('updates-state').textContent === "
                 "'The update is downloaded and verified.'"))
      << text_of("updates-state") << " / " << text_of("updates-current") << "\n"
      << test::read_file(app.data_root() / "app.log");
  EXPECT_EQ(text_of("status"), "An update is ready to install: 99.0.0");
  EXPECT_EQ(text_of("updates-offer-title"), "Version 99.0.0");
  EXPECT_EQ(text_of("updates-notes"), "Faster checksA steadier tray");
  EXPECT_EQ(page->evaluate("document.getElementById('updates-install').hidden"), false);
  EXPECT_EQ(test::read_file(app.data_root() / "update" / "Vesk-Setup-Linux-99.0.0.AppImage"), release);
  save_screenshot("app_update_ready.png");
  EXPECT_TRUE(test::request_close_of_windows(app.pid()));
  EXPECT_EQ(app.wait(60s), 0);
}

TEST_F(AppUpdate, TheTabFollowsTheOfferFromItsDownloadToTheRelaunchAndUpdatesTheTools) {
  fs::path bin = app.data_root() / "bin";
  fs::create_directories(bin);
  test::write_self_updating_tools(bin);
  // Both checked 23 hours ago: the update loop leaves them alone, the tab's button does not.
  std::string day_ago = format_local_iso(local_now() - std::chrono::hours(23));
  test::write_file(app.data_root() / "ytdlp_update.json", to_indented_json(Json{{"last_check", day_ago}}));
  test::write_file(app.data_root() / "gallerydl_update.json", to_indented_json(Json{{"last_check", day_ago}}));
  test::TempDir apps;
  fs::path appimage = apps.path() / "Vesk.AppImage";
  test::write_file(appimage, "the running version");
  app.env["APPIMAGE"] = appimage.string();
  held = true;
  start();
  ASSERT_TRUE(page_holds("document.getElementById('status').textContent === 'Ready'"));
  page->click(".tabs button[data-tab=\"updates\"]");
  ASSERT_TRUE(page_holds("document.getElementById('updates-ytdlp').textContent === 'yt-dlp 2023.03.04'"))
      << text_of("updates-ytdlp");
  ASSERT_TRUE(page_holds("document.getElementById('updates-tools-checked').textContent.startsWith('Last check: ')"));
  std::string checked_before = text_of("updates-tools-checked");

  // The offer and its notes while the first half of the release is in.
  page->click("#updates-check");
  ASSERT_TRUE(
      page_holds("(() => { const w = parseFloat(document.getElementById('updates-bar').style.width);"
                 " return !document.getElementById('updates-progress').hidden && w > 0 && w < 100; })()"))
      << text_of("updates-state") << "\n"
      << test::read_file(app.data_root() / "app.log");
  EXPECT_TRUE(page->evaluate("/^Downloading the update… \\d+\\.\\d MB of 2\\.0 MB$/.test("
                             "document.getElementById('updates-state').textContent)") == true)
      << text_of("updates-state");
  EXPECT_EQ(page->evaluate("document.getElementById('updates-offer').hidden"), false);
  EXPECT_EQ(text_of("updates-offer-title"), "Version 99.0.0");
  EXPECT_EQ(page->evaluate("[...document.querySelectorAll('#updates-notes li')].map((li) => li.textContent)"),
            (Json{"Faster checks", "A steadier tray"}));
  EXPECT_EQ(page->evaluate("document.getElementById('updates-install').hidden"), true);
  EXPECT_EQ(page->evaluate("document.getElementById('updates-check').disabled"), true);
  save_screenshot("app_update_downloading.png");
  let_the_download_finish();
  ASSERT_TRUE(page_holds("!document.getElementById('updates-install').hidden"))
      << text_of("updates-state") << "\n"
      << test::read_file(app.data_root() / "app.log");
  EXPECT_EQ(text_of("updates-state"), "The update is downloaded and verified.");
  EXPECT_EQ(page->evaluate("document.getElementById('updates-progress').hidden"), true);

  // The tools' line: both self-updates run, the version and the check time move on.
  page->click("#updates-tools-check");
  ASSERT_TRUE(page_holds("document.getElementById('updates-tools-state').textContent === 'A tool was updated.'"))
      << text_of("updates-tools-state");
  EXPECT_TRUE(page_holds("document.getElementById('updates-ytdlp').textContent === 'yt-dlp 2099.01.01'"))
      << text_of("updates-ytdlp");
  EXPECT_TRUE(
      page_holds("document.getElementById('updates-tools-checked').textContent !== " + Json(checked_before).dump()))
      << checked_before;
  EXPECT_EQ(test::read_file(bin / "gallery-dl.version"), "1.26.0\n");
  save_screenshot("app_update_tools_checked.png");

  // Install: the release takes the AppImage's place, the page says what
  // follows, the program ends a moment later (not before the page could say
  // it) and the new one starts once it has.
  auto clicked = std::chrono::steady_clock::now();
  page->click("#updates-install");
  EXPECT_TRUE(
      page_holds("document.getElementById('updates-state').textContent === "
                 "'Vesk closes and starts again with the new version\u2026'"))
      << text_of("updates-state");
  save_screenshot("app_update_installing.png");
  EXPECT_EQ(app.wait(60s), 0) << test::read_file(app.data_root() / "app.log");
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, 1500ms);
  EXPECT_EQ(test::wait_for_text(app.home() / "relaunched", appimage.string(), 60s), appimage.string() + "\n");
  EXPECT_EQ(test::read_file(appimage), release);
  EXPECT_EQ(test::read_file(app.data_root() / ".vesk_updated"), "99.0.0");
  EXPECT_FALSE(fs::exists(app.data_root() / "update" / "Vesk-Setup-Linux-99.0.0.AppImage"));
}

}  // namespace
}  // namespace vesk
