#pragma once
// What the window frame knows of the page: its last scheme and whether a
// viewer veils the whole application. Only the Windows frame colours a native
// border from it; here the commands record the state and answer.
#include <optional>
#include <string>

namespace vesk {

// The veil's colour reference (blue * 65536 + green * 256 + red) of the
// application's background (46, 45, 44).
inline constexpr int kPageVeilColour = 44 * 65536 + 45 * 256 + 46;

struct FrameState {
  std::string scheme;       // the first frame's, set once at start
  std::string scheme_page;  // "light" or "dark", as the page applied it last
  std::optional<int> page_veil;
  std::optional<int> player_border;
};

FrameState frame_state();
void set_frame_start_scheme(const std::string& scheme);
// Records "light" or "dark" (anything else is ignored); false: no native
// border to colour on this system.
bool set_frame_scheme(const std::string& scheme);
// Records the veil (on) or clears it with the player's border (off).
void set_dark_frame(bool on);
// Records the player border (a colour reference) or clears it.
void set_player_border(std::optional<int> colour);
void frame_state_reset_for_tests();

}  // namespace vesk
