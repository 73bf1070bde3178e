// System commands posted to the main window by the page's window buttons.
#include "platform/windows/window_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include "tests/windows/test_window.h"
#endif

namespace vesk::windows {
namespace {

// Defined here because the tests also build where the Windows headers do not exist.
constexpr unsigned kScMinimize = 0xF020;

// A zero handle is answered through the result only, and the log stays empty.
TEST(WindowCommand, NoWindowIsWindowNotFound) {
  std::vector<std::string> logged;
  WindowCommandResult r = window_syscommand(0, kScMinimize, [&](const std::string& line) { logged.push_back(line); });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Window not found");
  EXPECT_TRUE(logged.empty());
}

#if defined(_WIN32)
TEST(WindowCommand, TheWindowReceivesTheCommandAndAGoneWindowIsRefused) {
  std::vector<WPARAM> received;
  std::uintptr_t gone = 0;
  {
    // Only WM_SYSCOMMAND is recorded and swallowed; other messages return false and are left to
    // the test window.
    test::TestWindow window(L"VeskWindowCommandTest", [&](UINT message, WPARAM wparam, LPARAM) {
      if (message != WM_SYSCOMMAND) return false;
      received.push_back(wparam);
      return true;  // the test window stays as it is
    });
    ASSERT_NE(window.hwnd(), nullptr);
    const auto hwnd = reinterpret_cast<std::uintptr_t>(window.hwnd());
    WindowCommandResult r = window_syscommand(hwnd, kScMinimize, {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");
    // Posted, not sent: it arrives through the message loop.
    EXPECT_TRUE(received.empty());
    // Runs the message loop until the command has arrived. The check before it would fail if the
    // call had sent the message directly.
    EXPECT_TRUE(test::TestWindow::pump([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<WPARAM>{kScMinimize}));
    // Kept past the end of the block, where the window is destroyed, to post to a handle that no
    // longer names a window.
    gone = hwnd;
  }
  std::vector<std::string> logged;
  WindowCommandResult r =
      window_syscommand(gone, kScMinimize, [&](const std::string& line) { logged.push_back(line); });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "PostMessage failed");
  // A refused post is reported in the result and not logged, unlike the failure off Windows, which
  // does both.
  EXPECT_TRUE(logged.empty());
}
#else
TEST(WindowCommand, OffWindowsTheFailureIsAnsweredAndLogged) {
  std::vector<std::string> logged;
  WindowCommandResult r =
      window_syscommand(0x1234, kScMinimize, [&](const std::string& line) { logged.push_back(line); });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "user32.PostMessageW exists only on Windows");
  // The log line gives the command in hexadecimal, so 0xF020 appears as 0xf020.
  EXPECT_EQ(logged,
            (std::vector<std::string>{"_window_syscommand(0xf020) : user32.PostMessageW exists only on Windows"}));
}
#endif

}  // namespace
}  // namespace vesk::windows
