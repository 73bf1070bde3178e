// One call at the first move or resize of a window during a block of work.
#include "platform/windows/window_change_hook.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "tests/windows/test_window.h"
#endif

namespace vesk::windows {
namespace {

// 0x1234 is just a number here and nothing moves during the block. The callback is still owed
// once, so it runs when the block has ended.
TEST(WindowChangeHook, WithoutAChangeTheCallComesAfterTheBlock) {
  std::vector<std::string> events;
  with_window_change_hook(
      0x1234, [&] { events.push_back("change"); }, [&] { events.push_back("block"); });
  EXPECT_EQ(events, (std::vector<std::string>{"block", "change"}));
}

TEST(WindowChangeHook, WithoutACallbackTheBlockRunsAlone) {
  int runs = 0;
  with_window_change_hook(0x1234, {}, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(WindowChangeHook, FailuresReachTheCallerAndBlocksDoNotNest) {
  bool changed = false;
  // When the block throws, the callback that would have followed it is skipped and the block's own
  // exception comes out.
  EXPECT_THROW(with_window_change_hook(
                   0x1234, [&] { changed = true; }, [] { throw std::runtime_error("switch failed"); }),
               std::runtime_error);
  EXPECT_FALSE(changed);
  // Here the block succeeds and the callback, called after it, throws; that error reaches the
  // caller too.
  EXPECT_THROW(with_window_change_hook(
                   0x1234, [] { throw std::runtime_error("placement failed"); }, [] {}),
               std::runtime_error);

  int inner_runs = 0;
  // The inner call is refused even though it names another window, and before its block starts, so
  // inner_runs stays 0. Its logic_error then passes through the outer block to the test.
  EXPECT_THROW(with_window_change_hook(
                   0x1234, [] {},
                   [&] {
                     with_window_change_hook(
                         0x5678, [] {}, [&] { ++inner_runs; });
                   }),
               std::logic_error);
  EXPECT_EQ(inner_runs, 0);
  // The thread is free again after each of them.
  changed = false;
  // A state left over from any failure above would make this call throw as nested.
  with_window_change_hook(
      0x1234, [&] { changed = true; }, [] {});
  EXPECT_TRUE(changed);
}

#if defined(_WIN32)
// Moves a window: SetWindowPos sends it WM_WINDOWPOSCHANGED on this thread.
void move(HWND hwnd, int x) { SetWindowPos(hwnd, nullptr, x, 40, 200, 100, SWP_NOZORDER | SWP_NOACTIVATE); }

// The order of the events is the proof: "change" comes before the first "procedure", so the
// callback runs before the window handles its new position. The second move adds only "procedure",
// because the callback has been used up.
TEST(WindowChangeHook, TheFirstPositionChangeOfTheWindowCallsOnceBeforeItsProcedure) {
  std::vector<std::string> events;
  test::TestWindow window(L"VeskWindowChangeTest", [&](UINT message, WPARAM, LPARAM) {
    if (message == WM_WINDOWPOSCHANGED) events.push_back("procedure");
    return false;
  });
  test::TestWindow other(L"VeskWindowChangeOther", [](UINT, WPARAM, LPARAM) { return false; });
  ASSERT_NE(window.hwnd(), nullptr);
  ASSERT_NE(other.hwnd(), nullptr);
  const auto hwnd = reinterpret_cast<std::uintptr_t>(window.hwnd());

  with_window_change_hook(
      hwnd, [&] { events.push_back("change"); },
      [&] {
        move(other.hwnd(), 10);  // another window's change is not ours
        events.push_back("other moved");
        move(window.hwnd(), 20);
        events.push_back("moved");
        move(window.hwnd(), 30);
        events.push_back("moved again");
      });
  EXPECT_EQ(events,
            (std::vector<std::string>{"other moved", "change", "procedure", "moved", "procedure", "moved again"}));

  // The hook is gone with the block.
  events.clear();
  // Outside the block a move reaches the procedure alone.
  move(window.hwnd(), 50);
  EXPECT_EQ(events, (std::vector<std::string>{"procedure"}));
}

TEST(WindowChangeHook, AFailingCallbackInsideTheHookReachesTheCallerAfterTheBlock) {
  test::TestWindow window(L"VeskWindowChangeFailing", [](UINT, WPARAM, LPARAM) { return false; });
  bool block_ended = false;
  // The callback throws while SetWindowPos is still running. An exception must not unwind through
  // the system's frames, so it has to be held back and thrown again later. That block_ended
  // becomes true shows that the move returned normally and the block ran to its end first.
  EXPECT_THROW(
      with_window_change_hook(
          reinterpret_cast<std::uintptr_t>(window.hwnd()), [] { throw std::runtime_error("placement failed"); },
          [&] {
            move(window.hwnd(), 20);
            block_ended = true;
          }),
      std::runtime_error);
  EXPECT_TRUE(block_ended);
}
#endif

}  // namespace
}  // namespace vesk::windows
