#pragma once
// The system's font files on Windows (the contact sheet's drawn header takes
// its three faces from there).
#include <optional>
#include <string>
#include <string_view>

namespace vesk::windows {

// The path of the font file `file_name` in the Fonts folder of the Windows
// folder: `windows_folder` (the value of WINDIR), or "C:\Windows" when it is
// absent or empty. Whether the file exists is not looked at.
std::string system_font_path(std::string_view file_name, const std::optional<std::string>& windows_folder);

// The same with this process's WINDIR.
std::string system_font_path(std::string_view file_name);

}  // namespace vesk::windows
