#pragma once
// The application on the user's desktop: its theme at start, the command that
// starts it again, start with the session, the first-run "Open with"
// registration, its window icon entry, the web engine's permission answers,
// and the console uninstaller.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

class Backend;

inline constexpr const char* kRunValueName = "Vesk";
inline constexpr const char* kDefaultAppId = "io.vesk.Vesk";

// The reverse-DNS identifier of the application (setting "APP_ID").
std::string app_id();

// "light" or "dark": the setting appTheme when it holds one of them, else the
// desktop's theme.
std::string startup_scheme();
// The desktop's theme; "light" when it cannot be told.
std::string system_theme();

// The command that starts this program again: the AppImage in a packaged
// build when APPIMAGE is set, else the program itself.
std::vector<std::string> launch_argv();
std::vector<std::string> autostart_command();  // + "--tray"
bool get_autostart_enabled();
// Writes or removes the autostart entry; logs "Autostart registry write
// failed: <reason>" at ERROR when that fails.
bool set_autostart_enabled(bool enabled);

// The MIME types "Open with" offers: those of every extension Media Info
// reads, through the fixed additions table, then the system's MIME database;
// sorted, without duplicates.
std::vector<std::string> open_with_mime_types();
// Why this program cannot offer itself in "Open with" here, or nothing when
// it can (only a packaged build writes the entry).
std::optional<std::string> open_with_unavailable_reason();
// Writes the "Open with" entry (packaged build only): the relaunch command
// with "%f", the icon, the MIME types. {"ok": true} or {"ok": false, "error"}.
Json register_open_with();

// At the very first start (no settings file yet) registers "Open with" (the
// page command register_context_menu, through the table) and answers true;
// once the file exists, changes nothing.
bool first_run_register_context_menu(Backend& api, const std::filesystem::path& settings_path);

// Windows variant (notification identity): nothing here.
inline void register_toast_aumid() {}

// The page may use the clipboard and capture audio and video; every other
// feature is refused. The web-view layer asks only for the application's own
// origin.
void fix_qt_permissions();

// The application icon copied into the data folder (refreshed at each call,
// a failed copy ignored); its path, which the desktop entries name. Then the
// entry that gives the window its desktop identity: before the GUI loop
// starts; failures are a warning.
std::filesystem::path linux_icon();
void linux_window_icon();

// ---- uninstall ----
using ConsoleQuestion = std::function<std::optional<std::string>(const std::string& prompt)>;
// The arguments after "--uninstall"; returns the exit status.
int uninstall_route(const std::vector<std::string>& args, std::ostream& out, const ConsoleQuestion& ask);
int uninstall_route(const std::vector<std::string>& args);
// Removes the browser bridge with its manifests and add-on file (the
// installer script of `bridge_dir`, default <base dir>/bridge; a failure
// there is one line "  [!] bridge: <message>" on `out`), the desktop entries,
// the tools (keep) or the whole data root (purge), and the AppImage when
// given; returns what was removed.
std::vector<std::string> uninstall_linux(bool keep_data, const std::filesystem::path& data_dir = {},
                                         const std::string& appimage = "", const std::filesystem::path& bridge_dir = {},
                                         std::ostream* out = nullptr);

}  // namespace vesk
