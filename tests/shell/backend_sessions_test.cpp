/*
 * Sends the page's session and login commands by name through dispatch_command to one Backend and
 * checks the JSON that comes back. One test seeds a cookie database, then reads, deletes and
 * cleans sessions in that order, each step relying on the state the last one left. The other puts
 * a shell script in place of the login program, so the arguments it was started with can be read
 * back from a file.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/sessions/sessions_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::make_cookie_db;

class BackendSessions : public test::SessionsWorld {
 protected:
  Json call(const std::string& name, Json args = Json::array()) { return dispatch_command(backend, name, args); }
  Backend backend;
};

TEST_F(BackendSessions, CommandsThroughTheCommandTable) {
  make_cookie_db(profile_dir() / "EBWebView" / "Cookies", {{".instagram.com", "sessionid"}, {".x.com", "auth_token"}});
  // The mark is made under "Twitter", while the status below lists the service as "twitter".
  backend.mark_session_invalid("Twitter", kAuthSourceProfile);
  Json status = call("check_auth_status");
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["status"]["services"]["instagram"], true);
  EXPECT_EQ(status["status"]["session_states"]["twitter"], "invalid");
  EXPECT_EQ(status["status"]["extension_outdated"], false);

  EXPECT_EQ(call("delete_service_cookies", {"twitter"}), (Json{{"ok", true}}));
  status = call("check_auth_status");
  // Deleting the cookies also ends the invalid mark: the state becomes "disconnected" and does not
  // stay "invalid".
  EXPECT_EQ(status["status"]["services"]["twitter"], false);
  EXPECT_EQ(status["status"]["session_states"]["twitter"], "disconnected");

  EXPECT_EQ(call("verify_service_session", {"vimeo"})["reason"], "no_probe_for_service");
  EXPECT_EQ(call("open_auth_window", {"instagram"})["ok"], false);  // the link is required
  EXPECT_EQ(call("clean_auth_profile"), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(profile_dir()));
}

TEST_F(BackendSessions, LoginWindowCentredOnTheMainWindow) {
  fs::path program = root / "bin" / "vesk";
  // Writes each argument on its own line beside the script, so the comparison below fixes their
  // number and order as well as their values.
  test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
  fs::permissions(program, fs::perms::owner_all);
  backend.auth_process.set_program(program);
  // The expected position fits a 500 by 700 login window: 100 + (1200 - 500) / 2 = 450 across and
  // 50 + (800 - 700) / 2 = 100 down.
  backend.window_geometry = [] { return WindowGeometry{100, 50, 1200, 800}; };
  EXPECT_EQ(call("open_auth_window", {"instagram", "https://www.instagram.com/"}), (Json{{"ok", true}}));
  // The script runs in its own process, so its file is complete only once it has ended; the wait
  // gives up after 200 rounds of 10 ms, about two seconds.
  for (int i = 0; i < 200 && backend.auth_process.any_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::read_file(root / "bin" / "args"), "--auth\ninstagram\nhttps://www.instagram.com/\n450\n100\n");

  // Placement is optional: a geometry callback that throws must not keep the login window from
  // opening.
  backend.window_geometry = []() -> std::optional<WindowGeometry> { throw std::runtime_error("gone"); };
  EXPECT_EQ(call("open_auth_window", {"instagram", "https://www.instagram.com/"}), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace vesk
