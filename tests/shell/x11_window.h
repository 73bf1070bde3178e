#pragma once
// Closing a program's window the way a desktop does: the WM_DELETE_WINDOW
// message of the window-manager protocol, sent to the top-level windows of
// one process on an X display (the test's own when none is named).
#include <sys/types.h>

#include <optional>
#include <utility>
#include <vector>

namespace vesk::test {

// Windows smaller than this (a tray icon) are not the program's windows.
inline constexpr int kMinAppWindowSide = 100;

// True when a window of `pid` was asked to close.
bool request_close_of_windows(pid_t pid, const char* display = nullptr);
// The sizes of the viewable windows of `pid` at least kMinAppWindowSide wide
// and high.
std::vector<std::pair<int, int>> viewable_windows(pid_t pid, const char* display = nullptr);

struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
};
// Every viewable window of `pid` whatever its size (a tray icon embedded in
// the tray host, a pop-up menu), in screen coordinates.
std::vector<ScreenBox> viewable_boxes(pid_t pid, const char* display = nullptr);

}  // namespace vesk::test
