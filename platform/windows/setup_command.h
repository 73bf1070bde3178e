#pragma once
// The command line that installs a downloaded Windows setup program without
// a window or a question, leaving the restart to the application.
#include <string>
#include <string_view>

namespace vesk::windows {

// The setup program's switches: no wizard, no message boxes, no reboot.
inline constexpr std::string_view kSilentSetupSwitches = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART";

// The setup path in double quotes followed by the silent switches. The system
// reads a quoted program name up to the next quote, without escapes, and a
// Windows path cannot hold a quote.
std::string app_update_install_command(std::string_view setup_path);

}  // namespace vesk::windows
