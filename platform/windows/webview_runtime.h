#pragma once
// Whether the web-view runtime the Windows window needs is installed, and the
// question to the user before the window is made when it is not. A wrong
// answer never blocks the start: the user can always go on.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::windows {

// Appended to each base key below.
inline constexpr std::string_view kWebview2Guid =
    "\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The runtime vendor's download page (the default of the setting).
inline constexpr std::string_view kWebview2DownloadUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

inline constexpr unsigned kMbYesNoWarning = 52;  // MB_YESNO | MB_ICONWARNING
inline constexpr int kIdYes = 6;
inline constexpr std::string_view kMissingTitle = "Vesk";
inline constexpr std::string_view kMissingText =
    "Vesk needs Microsoft Edge WebView2 Runtime, which is not installed on this PC.\n\n"
    "Open the Microsoft download page now?";

// A registry value as text ("HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER", key,
// value name); nothing when absent or unreadable.
using RegistryReader =
    std::function<std::optional<std::string>(std::string_view root, std::string_view key, std::string_view name)>;
// Called like user32's MessageBoxW (owner, text, title, type): the answer's id.
using MessageBoxFn =
    std::function<int(std::uintptr_t owner, const std::string& text, const std::string& title, unsigned type)>;
using UrlOpener = std::function<void(const std::string& url)>;

// The system's registry (Windows): a text value as it is, a 32-bit number
// in decimal; nothing for a missing value, one of another type, and off
// Windows.
std::optional<std::string> system_registry_value(std::string_view root, std::string_view key, std::string_view name);

// The installed runtime's version ("pv" under HKLM WOW6432Node, HKLM, then
// HKCU), stripped; a value that is empty or "0.0.0.0" is no install. Without
// a reader: the system registry on Windows, nothing at once elsewhere.
std::optional<std::string> webview2_version(const RegistryReader& read = {});

// True when the application must quit: the runtime is missing, the user chose
// to open `download_url`, and it was offered (a failing opener still quits).
// Without a reader it answers false at once off Windows; without a message box
// or opener, Windows uses MessageBoxW and the shell's opener.
bool warn_if_webview2_missing(const RegistryReader& read = {}, const MessageBoxFn& message_box = {},
                              const UrlOpener& open_url = {}, std::string_view download_url = kWebview2DownloadUrl);

}  // namespace vesk::windows
