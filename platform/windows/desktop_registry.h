#pragma once
// The desktop integration's registry side on Windows: the session-autostart
// value, key trees removed on uninstall, the toast identity, the user's toast
// switch and the app theme. Every function takes the hive, so the Linux build
// tests the same code against a fake.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/user_registry.h"

namespace vesk::windows {

inline constexpr std::string_view kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kThemeKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr std::string_view kPushNotificationsKeyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
inline constexpr std::string_view kAumidKeyPath = "Software\\Classes\\AppUserModelId";
// The "Open with" registration of the application's executable.
inline constexpr std::string_view kOpenWithAppKey = "Software\\Classes\\Applications\\Vesk.exe";

// Removes the named value from the Run key; a failure (missing key or value
// included) is ignored.
void delete_run_value(UserRegistry& registry, std::string_view value_name);

// Deletes `key` with all its subkeys, each subtree first; a subkey or key
// the system refuses to delete is left and skipped. False when `key` cannot
// be opened, true otherwise.
bool delete_reg_tree(UserRegistry& registry, std::string_view key);

// Deletes each key in the order given (subkeys listed before their parents),
// skipping a key that is missing or that the system refuses to delete.
void delete_keys(UserRegistry& registry, const std::vector<std::string>& keys);

// Removes the "Open with" registration: its command, open and shell subkeys,
// then the key itself, the deepest first, as delete_keys does.
void delete_open_with_app_key(UserRegistry& registry);

struct AutostartResult {
  bool ok = true;
  std::string error;  // empty when ok
};

// Writes `command` as the value `value_name` of the Run key (the key made when
// missing), or removes that value when there is no command; a missing key or
// value counts as removed.
AutostartResult set_run_value(UserRegistry& registry, std::string_view value_name,
                              const std::optional<std::string>& command);
// True when the Run key's value `value_name` exists and is not empty.
bool run_value_present(const UserRegistry& registry, std::string_view value_name);

// The key of the toast identity `aumid` below the hive.
std::string aumid_key_path(std::string_view aumid);

// Creates the identity's key with DisplayName, IconUri (only when given) and
// IconBackgroundColor as text; the hive's errors reach the caller.
void register_toast_aumid(UserRegistry& registry, std::string_view aumid, std::string_view display_name,
                          const std::optional<std::string>& icon_uri, std::string_view background);

// The user's notification switch (ToastEnabled): off only when it reads 0;
// missing or unreadable counts as on.
bool toasts_enabled(const UserRegistry& registry);

// "light" or "dark" from AppsUseLightTheme: 0 is dark, anything else or any
// failure light.
std::string system_theme(const UserRegistry& registry);

}  // namespace vesk::windows
