// The browser extension seen from the page: a link sent through the bridge
// program's framing lands in the Download queue with the extension's
// settings and runs there, and the Settings card shows the link as
// connected, with real clicks in the main window and the real socket.
#include <gtest/gtest.h>

#include <future>

#include "app/core/json_parse.h"
#include "app/extension/bridge_relay.h"
#include "app/extension/extension_server.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "app/shell/page_commands.h"
#include "app/tools/ytdlp_features.h"
#include "platform/ipc.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/listening_socket.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_site.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::click;
using test::wait_for_page;

class ExtensionPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no /usr/bin/yt-dlp";
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    fs::create_directories(dir / "data");
    test::use_page_test_folders(dir / "data");
    forget_detected_browser();
    forget_ytdlp_features();
    backend.video_info.ytdlp_path = [] { return fs::path("/usr/bin/yt-dlp"); };
    site = std::make_unique<test::VideoSite>(dir / "site");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
  }
  // Opens the page with the extension socket served, as the application does.
  webview::WebWindow& open_page_with_bridge() {
    window = test::open_stand_in_page(backend, *server, "light");
    webview::WebWindow& w = **window;
    EXPECT_TRUE(wait_for_page(w,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'",
                              90s))
        << text_of(w, "#status");
    start_extension_bridge(backend, w);
    // Its acceptors make the socket on their own threads.
    EXPECT_TRUE(test::wait_until_listening(ipc::socket_path(kExtensionPipeName)));
    return w;
  }
  // Sends one request as the bridge program does, off the GUI thread (the
  // page answers there), and gives the parsed answer.
  static Json send(const Json& request) {
    std::string socket = ipc::socket_path(kExtensionPipeName);
    auto reply = std::async(std::launch::async, [&] { return bridge_reply_for(socket, request.dump()); });
    if (!test::wait_until([&] { return reply.wait_for(0s) == std::future_status::ready; }, 60s)) return nullptr;
    return parse_json_exact(reply.get());
  }
  static std::string text_of(webview::WebWindow& w, const std::string& selector) {
    Json t = w.evaluate_js("(document.querySelector(" + Json(selector).dump() + ") || {}).textContent || ''");
    return t.is_string() ? t.get<std::string>() : "";
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<test::VideoSite> site;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(ExtensionPage, LinksFromTheBrowserAreQueuedWithTheirSettings) {
  site->add_page("clip", "Sent clip");
  webview::WebWindow& w = open_page_with_bridge();
  Json answer = send({{"type", "enqueue"},
                      {"url", site->url("clip")},
                      {"title", "Sent \"clip\""},
                      {"settings", {{"container", "mkv"}, {"vRes", "720"}}},
                      {"version", "1.0.0"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["queued"], true) << answer;

  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#queue .q-item').length === 1", 90s))
      << text_of(w, "#queue") << " / " << text_of(w, "#status");
  EXPECT_EQ(text_of(w, "#queue .q-title"), "Sent 'clip'");
  std::string command = w.evaluate_js("document.querySelector('#queue .q-title').title");
  EXPECT_NE(command.find("--merge-output-format mkv"), std::string::npos) << command;
  EXPECT_NE(command.find("height<=720"), std::string::npos) << command;
  EXPECT_NE(command.find(site->url("clip")), std::string::npos) << command;
  ASSERT_TRUE(wait_for_page(w, "document.querySelector('#queue .q-item').dataset.state === 'done'", 180s))
      << text_of(w, "#queue") << "\n"
      << text_of(w, "#log");
  EXPECT_FALSE(test::save_screenshot(w, "extension_enqueued_light.png").isNull());

  // A link sent with "don't start" waits on hold in the queue until the user
  // starts it; then it downloads like any other.
  site->add_page("later", "For later");
  answer = send({{"type", "enqueue"}, {"url", site->url("later")}, {"noStart", true}, {"version", "1.0.0"}});
  EXPECT_EQ(answer["queued"], true) << answer;
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#queue .q-item').length === 2", 90s))
      << text_of(w, "#queue");
  std::string later = "#queue .q-item:nth-child(2)";
  EXPECT_EQ(w.evaluate_js("document.querySelector('" + later + "').dataset.state"), "held");
  EXPECT_EQ(text_of(w, later + " .q-state"), "On hold");
  EXPECT_FALSE(test::save_screenshot(w, "extension_on_hold_light.png").isNull());
  click(w, later + " .q-start");
  ASSERT_TRUE(wait_for_page(w, "document.querySelector('" + later + "').dataset.state === 'done'", 180s))
      << text_of(w, "#queue") << "\n"
      << text_of(w, "#log");
  EXPECT_EQ(w.evaluate_js("document.querySelector('" + later + " .q-start').hidden"), true);

  // The extension's diagnostic report is the Help tab's zip; only its name
  // goes back to the browser.
  answer = send({{"type", "exportDiagnostic"}, {"version", "1.0.0"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  ASSERT_TRUE(answer["name"].is_string()) << answer;
  EXPECT_TRUE(answer["name"].get<std::string>().ends_with(".zip")) << answer;
  EXPECT_EQ(answer["name"].get<std::string>().find('/'), std::string::npos) << answer;

  click(w, ".tabs button[data-tab='settings']");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('ext-link-state').dataset.state === 'connected'", 90s))
      << text_of(w, "#extension-card");
  EXPECT_EQ(text_of(w, "#ext-link-state"), "Connected");
  // This machine's Chromium is listed with the icon it installed.
  ASSERT_TRUE(wait_for_page(w, "!!document.querySelector('#ext-browsers .ext-browser[data-key=\"chromium\"]')", 90s))
      << text_of(w, "#ext-browsers");
  EXPECT_EQ(w.evaluate_js("document.querySelector('#ext-browsers .ext-browser[data-key=\"chromium\"] img')"
                          ".src.startsWith('data:image/png;base64,')"),
            true);
  w.evaluate_js("document.getElementById('extension-card').scrollIntoView({block: 'center'}), true");
  EXPECT_FALSE(test::save_screenshot(w, "settings_extension_light.png").isNull());
}

}  // namespace
}  // namespace vesk
