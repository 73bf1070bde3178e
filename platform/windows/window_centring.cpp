/*
 * Moves a window to the middle of its monitor's work area, after polling for a handle that may not
 * exist yet. The start routine waits for the handle and passes it to the supplied or built-in
 * mover, which measures the window, computes the corner and repositions it. A missing handle, an
 * unreadable window and a refused move all come back as false.
 */
#include "platform/windows/window_centring.h"

#include <exception>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#endif

namespace vesk::windows {

std::pair<int, int> centred_origin(int width, int height, const ScreenBox& area) {
  return {centred_span_start(width, area.left, area.right), centred_span_start(height, area.top, area.bottom)};
}

#if defined(_WIN32)
bool centre_window(std::uintptr_t hwnd) {
  if (hwnd == 0) return false;
  try {
    static const auto window_rect = system_function<decltype(&::GetWindowRect)>("user32", "GetWindowRect");
    static const auto set_position = system_function<decltype(&::SetWindowPos)>("user32", "SetWindowPos");
    auto window = static_cast<HWND>(as_pointer(hwnd));
    RECT box{};
    if (window_rect(window, &box) == FALSE) return false;
    std::optional<ScreenBox> area = window_work_area(hwnd);
    // An empty or inverted area offers no middle to aim for.
    if (!area || area->right <= area->left || area->bottom <= area->top) return false;
    auto [x, y] = centred_origin(box.right - box.left, box.bottom - box.top, *area);
    // The flags make the system ignore the zero size and the null z-order argument, so only x and
    // y take effect.
    return set_position(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
  } catch (const OsError&) {
    return false;
  }
}
#else
bool centre_window(std::uintptr_t) { return false; }
#endif

bool center_window_on_start(const std::function<std::uintptr_t()>& window_handle,
                            const std::function<void(const std::string&)>& log_warning, const HandleWait& wait,
                            const std::function<bool(std::uintptr_t)>& centre) {
  bool centred = false;
  try {
    std::uintptr_t hwnd = 0;
    // Sleeps only between attempts: the default 30 tries at 100 ms pause 29 times, about 2.9 s at
    // most.
    for (int attempt = 0; attempt < wait.tries && hwnd == 0; ++attempt) {
      if (attempt > 0) {
        if (wait.sleep) {
          wait.sleep(wait.interval);
        } else {
          std::this_thread::sleep_for(wait.interval);
        }
      }
      if (window_handle) hwnd = window_handle();
    }
    if (hwnd != 0) centred = centre ? centre(hwnd) : centre_window(hwnd);
  } catch (const std::exception&) {
    centred = false;
  }
  if (!centred && log_warning) log_warning("center_window_on_start: centrage impossible");
  return centred;
}

}  // namespace vesk::windows
