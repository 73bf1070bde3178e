#pragma once
// The page's window buttons on Windows: a system command (minimise, maximise,
// restore, close) posted to the application's main window, which the window
// then carries out as if its own title-bar button had been pressed.

#include <cstdint>
#include <functional>
#include <string>

namespace vesk::windows {

inline constexpr unsigned kWmSysCommand = 0x0112;  // WM_SYSCOMMAND

struct WindowCommandResult {
  bool ok = true;
  std::string error;  // empty when ok
};

// Posts WM_SYSCOMMAND with `command` to the window `hwnd` (0: there is none).
// Not ok with "Window not found" for no window, "PostMessage failed" when the
// system refuses, or the failure's text, which also goes to `log_error` as
// "_window_syscommand(0x<command in hex>) : <text>".
WindowCommandResult window_syscommand(std::uintptr_t hwnd, unsigned command,
                                      const std::function<void(const std::string&)>& log_error);

}  // namespace vesk::windows
