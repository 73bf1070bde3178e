// A notification asked for by the page reaches a real notification server
// (dunst on a private session bus and display) with its title and body.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/folders.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "tests/support/eventually.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

class DesktopNotifications : public test::UserDataTest {
 protected:
  // The (summary, body) pairs the server received, sorted, once there are
  // `count` of them (fewer after 30 s).
  std::vector<std::pair<std::string, std::string>> received(size_t count) {
    std::vector<test::PrivateDesktop::Notification> shown;
    test::eventually(
        [&] {
          shown = session.received_notifications();
          return shown.size() >= count;
        },
        30s);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : shown) out.emplace_back(n.summary, n.body);
    std::sort(out.begin(), out.end());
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
