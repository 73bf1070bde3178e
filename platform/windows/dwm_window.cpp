/*
 * Sets 32-bit attributes on a window through dwmapi and waits for pending composition; the cloak
 * and border calls both go through set_dwm_attribute, and a null function pointer is replaced by
 * dwmapi's own, looked up once and kept.
 */
#include "platform/windows/dwm_window.h"

#include "platform/windows/system_library.h"

namespace vesk::windows {

HResult set_dwm_attribute(std::uintptr_t hwnd, std::uint32_t attribute, std::uint32_t value, DwmSetAttribute set) {
  if (set == nullptr) {
    // A lookup that throws leaves the static unset, so the next call tries again.
    static const DwmSetAttribute system_set = system_function<DwmSetAttribute>("dwmapi", "DwmSetWindowAttribute");
    set = system_set;
  }
  return set(as_pointer(hwnd), attribute, &value, sizeof value);
}

HResult flush_composition(DwmFlushFn flush) {
  if (flush == nullptr) {
    static const DwmFlushFn system_flush = system_function<DwmFlushFn>("dwmapi", "DwmFlush");
    flush = system_flush;
  }
  return flush();
}

HResult cloak_window(std::uintptr_t hwnd, bool cloaked, DwmSetAttribute set) {
  return set_dwm_attribute(hwnd, kDwmwaCloak, cloaked ? 1 : 0, set);
}

HResult set_border_colour(std::uintptr_t hwnd, std::uint32_t colour, DwmSetAttribute set) {
  return set_dwm_attribute(hwnd, kDwmwaBorderColor, colour, set);
}

}  // namespace vesk::windows
