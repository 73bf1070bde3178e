#pragma once
// The colour of the main window's border on Windows, from what the page told
// the frame: the player's frame while its video shows, the veil's while a
// viewer covers the whole application, else the page's scheme.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/dwm_window.h"

namespace vesk::windows {

// The dark scheme's title-bar colour (#242421) as a colour reference: the
// border then reads as the edge of the page rather than a light line.
inline constexpr std::uint32_t kBorderBackground = 0x21 * 65536 + 0x24 * 256 + 0x24;

// What the frame knows of the page (the frame state of the window shell).
struct FrameColours {
  std::string scheme;                          // "light" or "dark" (anything else counts as light)
  std::optional<std::uint32_t> page_veil;      // colour reference while a viewer veils the page
  std::optional<std::uint32_t> player_border;  // colour reference while the player's video shows
};

// The player's border first, then the veil, then kBorderBackground for the
// dark scheme and no border at all (kDwmwaColorNone) for the light one.
std::uint32_t frame_border_colour(const FrameColours& colours);

// Colours the border of `hwnd` from `colours` through the window manager.
// False for no window (0), when the system refuses or cannot be reached
// (always off Windows without `set`); never throws.
bool apply_frame_border(std::uintptr_t hwnd, const FrameColours& colours, DwmSetAttribute set = nullptr);

}  // namespace vesk::windows
