#pragma once
// What the desktop window manager does to one window on Windows: the colour
// of its border (Windows 11) and its cloak (the window exists, takes part in
// the layout and paints, but is not shown), each a 32-bit window attribute.
#include <cstdint>

#include "platform/windows/com_call.h"

namespace vesk::windows {

inline constexpr std::uint32_t kDwmwaCloak = 13;              // DWMWA_CLOAK
inline constexpr std::uint32_t kDwmwaBorderColor = 34;        // DWMWA_BORDER_COLOR
inline constexpr std::uint32_t kDwmwaColorNone = 0xFFFFFFFE;  // DWMWA_COLOR_NONE: no border drawn

// DwmSetWindowAttribute of dwmapi.
using DwmSetAttribute = HResult(VESK_COMCALL*)(void* hwnd, std::uint32_t attribute, const void* value,
                                               std::uint32_t size);

// Sets the 32-bit attribute `attribute` of `hwnd` to `value` and gives the
// system's answer. `set` stands for DwmSetWindowAttribute (null: dwmapi's,
// loaded by name). Throws OsError when dwmapi cannot be reached (always off
// Windows without `set`).
HResult set_dwm_attribute(std::uintptr_t hwnd, std::uint32_t attribute, std::uint32_t value,
                          DwmSetAttribute set = nullptr);

// Cloaks (or uncloaks) `hwnd`; the system's answer, as set_dwm_attribute.
HResult cloak_window(std::uintptr_t hwnd, bool cloaked, DwmSetAttribute set = nullptr);

// DwmFlush of dwmapi.
using DwmFlushFn = HResult(VESK_COMCALL*)();

// Waits until the window manager has put every pending change of the
// windows on screen (the player's full-screen switch flushes before it lifts
// its freeze); the system's answer. `flush` stands for DwmFlush (null:
// dwmapi's); throws OsError when dwmapi cannot be reached.
HResult flush_composition(DwmFlushFn flush = nullptr);

// Colours the border of `hwnd` with `colour` (blue * 65536 + green * 256 +
// red, or kDwmwaColorNone); the system's answer, as set_dwm_attribute.
HResult set_border_colour(std::uintptr_t hwnd, std::uint32_t colour, DwmSetAttribute set = nullptr);

}  // namespace vesk::windows
