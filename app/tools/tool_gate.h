#pragma once
// The tool gate of a packaged build: whether its external tools are all in
// place, the installer window run in a "--setup-bin" process, and the
// background update of the installed tools.
//
// So far only the check is real; the installer window and the background
// update arrive with the tool installer.

namespace vesk {

inline constexpr double TOOLS_UPDATE_DELAY_S = 60.0;

// True only in a packaged build whose tool set is incomplete (looked at anew
// on every call).
bool bins_linux_requis();

// Runs the tool installer window of a "--setup-bin" process and returns when
// it has closed.
void lancer_installation_bin();

// Returns at once; brings the installed tools up to date `delay_s` seconds
// later on a background thread.
void maj_bins_linux_en_arriere_plan(double delay_s = TOOLS_UPDATE_DELAY_S);

}  // namespace vesk
