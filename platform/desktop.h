#pragma once
// The desktop layer: the application's desktop entries (window icon, "Open
// with", autostart) in the user's own XDG folders, the desktop's
// notifications and its light or dark scheme.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A value as the key file's string escape writes it: a backslash doubled,
// a line break, carriage return or tab as its escape, so that it reads back
// whole and never ends its key early.
std::string desktop_value(const std::string& text);
// The Exec value as written in the file: field codes ("%f") as they stand,
// every other argument in double quotes with \, ", ` and $ escaped and %
// doubled, then each backslash doubled and each line break escaped for the
// key file's string escape; joined by spaces.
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

// ---- "Open with" ----
// Writes data home/applications/vesk.desktop (hidden from menus, listing the
// MIME types), then refreshes the MIME cache of that folder; returns its
// path. Throws like write_text.
std::filesystem::path write_open_with(const std::vector<std::string>& exec_argv, const std::string& icon,
                                      const std::vector<std::string>& mime_types);
// Deletes that entry (a missing one is fine), then refreshes the cache.
// Throws std::filesystem::filesystem_error for any other failure.
void remove_open_with();
// Whether the entry exists as a regular file (links followed).
bool open_with_registered();
// Runs update-desktop-database on `folder` when it is installed (10 s at
// most); its outcome is ignored.
void update_desktop_database(const std::filesystem::path& folder);

// ---- notifications ----
inline constexpr std::chrono::seconds kNotifyTimeout{10};
// Shows a desktop notification through notify-send, or gdbus when
// notify-send is not installed; true when the client exited with 0. Nothing
// is started when no session bus is known (DBUS_SESSION_BUS_ADDRESS, or the
// "bus" socket of XDG_RUNTIME_DIR).
bool session_bus_known();
// `text` as notification body markup that shows it as written: "&", "<"
// and ">" as entities.
std::string escape_notification_markup(std::string_view text);
bool notify(const std::string& title, const std::string& message, const std::string& icon = "",
            std::chrono::milliseconds timeout = kNotifyTimeout);
// The argv of each client (exposed for tests); both end their options with
// "--" before the texts.
std::vector<std::string> notify_send_argv(const std::string& program, const std::string& title,
                                          const std::string& message, const std::string& icon);
// `text` as a GVariant text-format string literal (gdbus's argument form).
std::string gvariant_string_literal(std::string_view text);
std::vector<std::string> gdbus_notify_argv(const std::string& program, const std::string& title,
                                           const std::string& message, const std::string& icon);
// Windows variant (the user's toast switch): never on here.
inline bool toasts_enabled() { return false; }

// ---- theme ----
inline constexpr std::chrono::seconds kGsettingsTimeout{3};
// "dark" or "light": GNOME's color-scheme through gsettings, then the window
// background of KDE's palette in kdeglobals; "light" when neither says dark.
std::string system_theme();
// KDE's verdict from the text of a kdeglobals file: "dark", or nothing when
// the file says nothing (light, missing key, unreadable).
std::optional<std::string> kde_scheme(const std::string& kdeglobals_text);

}  // namespace vesk::desktop
