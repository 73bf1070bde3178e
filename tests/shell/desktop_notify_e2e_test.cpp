// A notification asked for by the page reaches a real notification server
// (dunst on a private session bus and display) with its title and body.
#include <gtest/gtest.h>

#include <thread>

#include "app/core/folders.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

class DesktopNotifications : public test::UserDataTest {
 protected:
  // The notification server's history, as its own client reports it.
  Json history() {
    process::RunResult r = session.run({"dunstctl", "history"});
    return r.exit_code == 0 ? Json::parse(r.out, nullptr, false) : Json();
  }
  // The (summary, body) pairs the server received, sorted; the ones on
  // screen are closed first, which moves them to the history.
  std::vector<std::pair<std::string, std::string>> received(size_t count) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
      session.run({"dunstctl", "close-all"});
      Json h = history();
      if (!h.is_object() || !h.contains("data") || h["data"].empty() || h["data"][0].size() < count) continue;
      out.clear();
      for (const Json& n : h["data"][0])
        out.emplace_back(n["summary"]["data"].get<std::string>(), n["body"]["data"].get<std::string>());
      std::sort(out.begin(), out.end());
      return out;
    }
    return out;
  }

  test::PrivateDesktop session{{.notifications = true}};
  test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", session.bus_address()};
  test::ScopedEnv display{"DISPLAY", session.display()};
};

TEST_F(DesktopNotifications, TheServerShowsTitleAndBody) {
  Backend backend;
  // Through notify-send, and through gdbus where notify-send is missing.
  EXPECT_EQ(dispatch_command(backend, "notify_windows", {"Download finished", "clip.mp4"}),
            (Json{{"ok", true}, {"native", true}}));
  ASSERT_EQ(received(1), (std::vector<std::pair<std::string, std::string>>{{"Download finished", "clip.mp4"}}));
  {
    test::TempDir bin;
    auto gdbus = process::which("gdbus");
    ASSERT_TRUE(gdbus);
    std::filesystem::create_symlink(*gdbus, bin / "gdbus");
    test::ScopedEnv path{"PATH", bin.path().string()};
    EXPECT_TRUE(desktop::notify("-Queue done", "-3 files", ""));
  }
  EXPECT_EQ(dispatch_command(backend, "notify_windows", {"", nullptr}), (Json{{"ok", true}, {"native", true}}));
  EXPECT_EQ(received(3), (std::vector<std::pair<std::string, std::string>>{
                             {"-Queue done", "-3 files"}, {"Download finished", "clip.mp4"}, {"Vesk", ""}}))
      << "an empty title is the application's name";
}

}  // namespace
}  // namespace vesk
