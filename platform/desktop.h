#pragma once
// The desktop layer: the application's desktop entries (window icon, "Open
// with", autostart) in the user's own XDG folders.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vesk::desktop {

// The value of `var` when set and not empty, else the home folder joined
// with `parts` ("XDG_CONFIG_HOME", {".config"}).
std::filesystem::path xdg_path(const char* var, const std::vector<std::string>& parts);

// config home/autostart/<value_name lower-cased>.desktop
std::filesystem::path autostart_file(const std::string& value_name);
// data home/applications/<stem>.desktop
std::filesystem::path applications_file(const std::string& stem = "vesk");

// The Exec value: field codes ("%f") as they stand, every other argument in
// double quotes with \, ", ` and $ escaped and % doubled; joined by spaces.
std::string desktop_exec(const std::vector<std::string>& argv);
// A "[Desktop Entry]" of type Application, one key per line, LF-terminated.
std::string desktop_entry(const std::string& name, const std::vector<std::string>& exec_argv,
                          const std::string& icon = "", const std::vector<std::string>& mime_types = {},
                          const std::vector<std::string>& extra = {});
// Writes `text` through "<path>.tmp" and a rename, making the folder first.
// Throws std::filesystem::filesystem_error.
void write_text(const std::filesystem::path& path, const std::string& text);

// Writes (command given) or removes (nothing) the autostart entry. The error
// is empty on success.
struct SetResult {
  bool ok = true;
  std::string error;
};
SetResult set_autostart(const std::string& value_name, const std::optional<std::vector<std::string>>& command);
// Whether the autostart entry exists as a regular file.
bool get_autostart(const std::string& value_name);

// The window-icon entry data home/applications/<app_id>.desktop (hidden from
// menus); returns its path. Throws like write_text.
std::filesystem::path write_window_entry(const std::string& app_id, const std::vector<std::string>& exec_argv,
                                         const std::string& icon, const std::string& wm_class = "");

}  // namespace vesk::desktop
