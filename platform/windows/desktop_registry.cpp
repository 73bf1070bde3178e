/*
 * Reads and writes the user's registry through the UserRegistry passed in: autostart, the
 * open-with entry, toast registration, and the toast and theme settings. What happens on an
 * exception differs by function: delete_run_value and delete_keys swallow it, set_run_value
 * returns its text, the setting readers fall back to a default, and delete_reg_tree and
 * register_toast_aumid let it reach the caller.
 */
#include "platform/windows/desktop_registry.h"

#include <exception>
#include <vector>

namespace vesk::windows {
namespace {

std::string child_path(std::string_view key, std::string_view name) {
  std::string path(key);
  path += '\\';
  path += name;
  return path;
}

std::optional<std::uint32_t> read_number_or_nothing(const UserRegistry& registry, std::string_view key,
                                                    std::string_view name) {
  try {
    return registry.read_number(key, name);
  } catch (const std::exception&) {
    // A failed read looks the same as a missing value, so the callers' defaults cover both.
    return std::nullopt;
  }
}

}  // namespace

void delete_run_value(UserRegistry& registry, std::string_view value_name) {
  try {
    registry.delete_value(kRunKeyPath, value_name);
  } catch (const std::exception&) {
    // Nothing to remove, or the system refused: both leave nothing to do.
  }
}

bool delete_reg_tree(UserRegistry& registry, std::string_view key) {
  if (!registry.key_exists(key)) return false;
  // The names are listed before any deletion: a subkey the system refuses to
  // delete would otherwise come back at index 0 for ever.
  std::vector<std::string> children;
  for (std::uint32_t index = 0;; ++index) {
    std::optional<std::string> name = registry.subkey(key, index);
    if (!name) break;
    children.push_back(std::move(*name));
  }
  // Subkeys go before their parent. An exception from a nested deletion is not caught, so it ends
  // the walk with this key still in place.
  for (const std::string& name : children) delete_reg_tree(registry, child_path(key, name));
  registry.delete_key(key);
  return true;
}

void delete_keys(UserRegistry& registry, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    try {
      registry.delete_key(key);
    } catch (const std::exception&) {
      // Missing or locked: the next key is still removed.
    }
  }
}

void delete_open_with_app_key(UserRegistry& registry) {
  const std::string key(kOpenWithAppKey);
  // Listed deepest first, so the turn of each key comes after that of the child below it.
  delete_keys(registry, {key + "\\shell\\open\\command", key + "\\shell\\open", key + "\\shell", key});
}

AutostartResult set_run_value(UserRegistry& registry, std::string_view value_name,
                              const std::optional<std::string>& command) {
  try {
    if (command) {
      registry.set_text(kRunKeyPath, value_name, *command);
    } else {
      registry.delete_value(kRunKeyPath, value_name);  // a missing value is already removed
    }
    return {};
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
}

bool run_value_present(const UserRegistry& registry, std::string_view value_name) {
  try {
    std::optional<std::string> value = registry.read_text(kRunKeyPath, value_name);
    // An entry holding empty text counts as absent.
    return value && !value->empty();
  } catch (const std::exception&) {
    return false;
  }
}

std::string aumid_key_path(std::string_view aumid) { return child_path(kAumidKeyPath, aumid); }

void register_toast_aumid(UserRegistry& registry, std::string_view aumid, std::string_view display_name,
                          const std::optional<std::string>& icon_uri, std::string_view background) {
  std::string key = aumid_key_path(aumid);
  registry.create_key(key);
  registry.set_text(key, "DisplayName", display_name);
  if (icon_uri) registry.set_text(key, "IconUri", *icon_uri);
  registry.set_text(key, "IconBackgroundColor", background);
}

bool toasts_enabled(const UserRegistry& registry) {
  std::optional<std::uint32_t> enabled = read_number_or_nothing(registry, kPushNotificationsKeyPath, "ToastEnabled");
  // Toasts count as on unless a zero is stored; a missing or unreadable value means enabled.
  return !enabled || *enabled != 0;
}

std::string system_theme(const UserRegistry& registry) {
  std::optional<std::uint32_t> light = read_number_or_nothing(registry, kThemeKeyPath, "AppsUseLightTheme");
  // Only a stored 0 gives dark; a 1, a missing value and a failed read all give light.
  return light && *light == 0 ? "dark" : "light";
}

}  // namespace vesk::windows
