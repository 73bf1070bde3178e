// The real program's Updates tab against a loopback update server (HTTPS with
// a test CA, a manifest signed with a key made at test time): a click on
// "Check now" downloads and verifies the offered release, and the tab and the
// status line say so from the backend's own pushes.
#include <gtest/gtest.h>

#include <thread>

#include "app/core/base64.h"
#include "app/core/json_forms.h"
#include "app/core/sha256.h"
#include "tests/shell/app_process.h"
#include "tests/shell/x11_window.h"
#include "tests/support/devtools_client.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signing.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppUpdate : public ::testing::Test {
 protected:
  AppUpdate() {
    server.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server.server().Get("/Vesk.AppImage", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(release, "application/octet-stream");
    });
    server.start();
    // The release's address names the port, which start() chose.
    Json payload{
        {"version", "99.0.0"},
        {"appimage",
         {{"url", server.origin() + "/Vesk.AppImage"}, {"sha256", sha256_hex(release)}, {"size", release.size()}}},
        {"notes_linux", {"Faster checks"}}};
    manifest = to_indented_json(key.signed_document(payload));
  }
  ~AppUpdate() override { server.stop(); }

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
  std::string text_of(const std::string& id) {
    return page->evaluate("document.getElementById('" + id + "').textContent").get<std::string>();
  }

  test::TempDir cert_dir;
  test::TestCertificates certs{cert_dir.path()};
  test::LoopbackServer server{certs};
  test::TestSigningKey key;
  std::string release = std::string(200000, 'v');
  std::string manifest;
  test::AppProcess app;
  test::ReservedLoopbackPort debug_port;
  std::unique_ptr<test::DevToolsPage> page;
};

TEST_F(AppUpdate, CheckNowDownloadsTheOfferAndTheStatusLineSaysItIsReady) {
  start();
  ASSERT_TRUE(page_holds("document.getElementById('status').textContent === 'Ready'"));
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
  EXPECT_EQ(text_of("updates-notes"), "Faster checks");
  EXPECT_EQ(page->evaluate("document.getElementById('updates-install').hidden"), false);
  EXPECT_EQ(test::read_file(app.data_root() / "update" / "Vesk-Setup-Linux-99.0.0.AppImage"), release);
  std::optional<std::string> shot =
      decode_base64_strict(page->command("Page.captureScreenshot", {{"format", "png"}}).value("data", ""));
  ASSERT_TRUE(shot);
  fs::create_directories(fs::path(VESK_TEST_BUILD_DIR) / "screenshots");
  test::write_file(fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / "app_update_ready.png", *shot);
  EXPECT_TRUE(test::request_close_of_windows(app.pid()));
  EXPECT_EQ(app.wait(60s), 0);
}

}  // namespace
}  // namespace vesk
