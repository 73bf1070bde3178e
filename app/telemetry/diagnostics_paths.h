#pragma once
// Folders the diagnostics name for the user.
#include <filesystem>

namespace vesk {

// The user's desktop folder: the one the system names, else "Desktop" in the
// home folder when that is a folder, else the home folder.
std::filesystem::path diag_desktop_dir();

}  // namespace vesk
