/*
 * Picks one border colour by fixed priority and passes it to the window manager; a null window, a
 * negative result code or an OsError all end as false.
 */
#include "platform/windows/frame_border.h"

namespace vesk::windows {

std::uint32_t frame_border_colour(const FrameColours& colours) {
  if (colours.player_border) return *colours.player_border;
  if (colours.page_veil) return *colours.page_veil;
  return colours.scheme == "dark" ? kBorderBackground : kDwmwaColorNone;
}

bool apply_frame_border(std::uintptr_t hwnd, const FrameColours& colours, DwmSetAttribute set) {
  if (hwnd == 0) return false;
  try {
    return set_border_colour(hwnd, frame_border_colour(colours), set) >= 0;
  } catch (const OsError&) {
    return false;
  }
}

}  // namespace vesk::windows
