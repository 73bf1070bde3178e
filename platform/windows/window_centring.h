#pragma once
// The main window centred at start on Windows, while it is still hidden: in
// the work area of the monitor it is on, its size kept.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/windows/work_area.h"

namespace vesk::windows {

// The top-left corner at which a window `width` x `height` pixels is centred
// in `area`, kept inside it (at its left or top edge when the window is
// wider or taller).
std::pair<int, int> centred_origin(int width, int height, const ScreenBox& area);

// Moves the window `hwnd` to centred_origin in the work area of its monitor,
// its size, place in the z-order and activation unchanged. False when the
// window or its monitor cannot be read or the move is refused, and always
// off Windows.
bool centre_window(std::uintptr_t hwnd);

// How long the start waits for the window's handle.
struct HandleWait {
  int tries = 30;
  std::chrono::milliseconds interval{100};
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

// The start's centring: asks `window_handle` (0 while the window has none)
// up to `wait.tries` times, `wait.interval` apart, then centres the window
// with `centre` (empty: centre_window). False, with the warning
// "center_window_on_start: centrage impossible" to `log_warning`, when no
// handle came or the centring failed.
bool center_window_on_start(const std::function<std::uintptr_t()>& window_handle,
                            const std::function<void(const std::string&)>& log_warning, const HandleWait& wait = {},
                            const std::function<bool(std::uintptr_t)>& centre = {});

}  // namespace vesk::windows
