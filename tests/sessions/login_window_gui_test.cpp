// The real login window process under a display: a loopback page on a
// "*.localhost" host (the browser resolves it to this machine) sets the
// login cookies of two services; once the window has closed, the login
// status reads them from the profile's cookie database and signing out of
// one service removes exactly its cookies.
#include <gtest/gtest.h>

#include <atomic>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/login_profile_cookies.h"
#include "app/sessions/login_status.h"
#include "app/sessions/login_windows.h"
#include "app/sessions/refused_sessions.h"
#include "tests/sessions/sessions_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/qt/gui_test.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class LoginWindowGui : public ::testing::Test {
 protected:
  LoginWindowGui() {
    clear_user_folders();
    AppFolders folders;
    folders.user_data_root = xdg / "Vesk";
    folders.documents_dir = xdg / "Vesk";
    folders.sessions_dir = xdg / "Vesk" / "sessions";
    folders.base_dir = base.path();
    fs::create_directories(folders.documents_dir);
    set_app_folders(folders);
    app_log().reattach(folders.documents_dir / "test.log");
    windows.set_program(fs::path(VESK_TEST_BUILD_DIR) / "tests" / "sessions" / "auth_popup_runner");

    // Instagram sets its login cookie, then sends the browser on to TikTok,
    // which sets its own and reports that it is done.
    server.server().Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::string host = req.get_header_value("Host");
      if (host.starts_with("www.instagram.com.localhost")) {
        res.set_header("Set-Cookie", "sessionid=insta-secret; Path=/; HttpOnly; Max-Age=3600");
        res.set_content("<script>location.href = 'http://www.tiktok.com.localhost:" + std::to_string(server.port()) +
                            "/';</script>",
                        "text/html");
      } else if (host.starts_with("www.tiktok.com.localhost")) {
        res.set_header("Set-Cookie", "sid_tt=tiktok-secret; Path=/; HttpOnly");
        res.set_content("<p>signed in</p><script>fetch('/done');</script>", "text/html");
      } else {
        res.status = 404;
      }
    });
    server.server().Get("/done", [this](const httplib::Request&, httplib::Response& res) {
      done = true;
      res.set_content("ok", "text/plain");
    });
    server.start();
  }
  // The server stops first: its handlers use `done` and its own port.
  ~LoginWindowGui() override {
    server.stop();
    set_app_folders({});
    clear_user_folders();
  }

  // The program's private user (tests/support/qt/gui_test.h): HOME and
  // XDG_DATA_HOME are set before Qt starts; each test begins with them empty.
  void clear_user_folders() {
    for (const fs::path& folder : {home, xdg}) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
    }
  }

  Json status() { return check_auth_status(windows, refused, {}); }

  fs::path home = test::gui_test_root() / "home";
  fs::path xdg = test::gui_test_root() / "data";
  TempDir base;
  test::LoopbackServer server;
  std::atomic<bool> done{false};
  LoginWindows windows;
  RefusedSessions refused;
};

TEST_F(LoginWindowGui, SignInThroughTheLoginWindowThenSignOutOfOneService) {
  refused.add("instagram");
  std::string url = "http://www.instagram.com.localhost:" + std::to_string(server.port()) + "/";
  ASSERT_EQ(open_auth_window(windows, refused, "instagram", url, WindowGeometry{100, 50, 1200, 800}),
            (Json{{"ok", true}}));
  EXPECT_FALSE(refused.contains("instagram"));
  ASSERT_TRUE(test::wait_until([&] { return done.load(); }, std::chrono::seconds(60)))
      << "the login pages were not loaded";

  // While the window holds the profile nothing reads or edits its database.
  EXPECT_EQ(status()["locked"], true);
  EXPECT_EQ(delete_service_cookies("tiktok", windows, refused)["error"],
            "Login window is currently open. Please close it first.");

  // Closing the window (as the shutdown does) saves what the browser holds.
  EXPECT_EQ(windows.terminate_all(std::chrono::seconds(15)),
            std::vector<std::string>{"[Cleanup] Auth popup process terminated."});
  ASSERT_TRUE(auth_profile_has_cookies());
  EXPECT_EQ(find_auth_profile_cookie_db()->parent_path(), auth_profile_browser_dir());

  Json result = status();
  ASSERT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["status"]["services"]["instagram"], true);
  EXPECT_EQ(result["status"]["services"]["tiktok"], true);
  EXPECT_EQ(result["status"]["session_states"]["instagram"], "unknown");
  EXPECT_EQ(result["status"]["authenticated"], true);
  EXPECT_EQ(get_default_cookie_args().first,
            (std::vector<std::string>{"--cookies-from-browser", "edge:" + auth_profile_browser_dir().string()}));

  EXPECT_EQ(delete_service_cookies("tiktok", windows, refused), (Json{{"ok", true}}));
  auto rows = test::cookie_rows(*find_auth_profile_cookie_db());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"www.instagram.com.localhost", "sessionid"}}));
  result = status();
  EXPECT_EQ(result["status"]["services"]["instagram"], true);
  EXPECT_EQ(result["status"]["services"]["tiktok"], false);
}

TEST_F(LoginWindowGui, UsageAndRefusedArguments) {
  // Started with too few arguments the entry prints its usage and ends.
  process::RunResult usage =
      process::run_capture({windows.program().string(), "--auth", "instagram"}, std::chrono::seconds(30));
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_NE(usage.out.find("Usage: vesk --auth"), std::string::npos);
  process::RunResult bad = process::run_capture(
      {windows.program().string(), "--auth", "instagram", "https://i.test/", "left"}, std::chrono::seconds(30));
  EXPECT_EQ(bad.exit_code, 0);
  EXPECT_FALSE(fs::exists(xdg / "Vesk" / "AuthProfile" / "EBWebView"));
  EXPECT_NE(test::read_file(xdg / "Vesk" / "app.log").find("Auth popup process crashed: invalid x position"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk
