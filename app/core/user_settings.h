#pragma once
// The settings store: app_settings.json in the data folder. The page owns
// the object and always sends it whole; the backend keeps it, gives it back,
// and reads a few keys itself (closing to the tray, autostart, the update
// check, the theme of the first paint). Until the first save there is no
// file, which marks the very first run.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

inline constexpr const char* kSettingsFileName = "app_settings.json";

// documents_dir/app_settings.json.
std::filesystem::path settings_file_path();

// The page's text stored as sent (or a value stored indented).
Json save_app_settings(const std::filesystem::path& file, const Json& settings_json);
// Why downloads cannot go to `folder`: it does not exist, is not a folder,
// or a file cannot be created in it (a read-only mount, a folder of someone
// else's, a full disk); nullopt when it can take them. Creates and removes
// one private file to find out, which no permission bit alone tells (root
// passes every permission check but not a read-only mount).
std::optional<std::string> download_folder_problem(const std::filesystem::path& folder);
// save_app_settings for the page's Save: a map (or its JSON text) whose
// "defaultOutput" is a non-empty text is stored only when that folder can
// take downloads, else {"ok": false, "error": "The download folder cannot
// be used: <why>"}. Any other value is stored as save_app_settings does.
Json save_checked_app_settings(const std::filesystem::path& file, const Json& settings_json);
// {"ok": true, "data": the stored value in the compact page form}.
Json load_app_settings(const std::filesystem::path& file);
// The map serialised in the compact page form, then stored as text.
Json save_settings(const std::filesystem::path& file, const Json& settings);

// The stored settings as a map (any other stored value counts as empty),
// with `defaultOutput` filled in from `default_output` when it is missing or
// false. The file is not changed; a failing `default_output` leaves the key
// as it was. Never fails.
Json get_settings(const std::filesystem::path& file, const std::function<std::filesystem::path()>& default_output);

// The truth of `key` in the settings file; `default_value` when the file is
// missing or unusable, not a map, or lacks the key. A key present with null
// reads as false.
bool read_setting_bool(const std::filesystem::path& file, std::string_view key, bool default_value);

}  // namespace vesk
