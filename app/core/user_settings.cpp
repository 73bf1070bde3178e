/*
 * Stores and reads the settings file and checks the download folder before a save. The save
 * functions end in save_app_settings, which hands the value to the page document store;
 * save_checked_app_settings first probes the folder named by "defaultOutput". On the way back,
 * get_settings parses the stored text and fills in a default folder, while read_setting_bool reads
 * the file directly for a single key.
 */
#include "app/core/user_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/folders.h"
#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/page_documents.h"
#include "app/core/result.h"
#include "app/core/threads.h"

namespace vesk {

std::filesystem::path settings_file_path() { return app_folders().documents_dir / kSettingsFileName; }

Json save_app_settings(const std::filesystem::path& file, const Json& settings_json) {
  return save_page_document(file, settings_json);
}

std::optional<std::string> download_folder_problem(const std::filesystem::path& folder) {
  std::error_code ec;
  auto state = std::filesystem::status(folder, ec);
  if (!std::filesystem::exists(state)) return "the folder " + folder.string() + " does not exist";
  if (!std::filesystem::is_directory(state)) return folder.string() + " is not a folder";
  std::string probe = (folder / ".vesk-write-check-XXXXXX").string();
  // mkstemp replaces the X's in place, so probe afterwards names the file that was created and can
  // be used to remove it.
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return "no file can be written in " + folder.string() + " (" + std::strerror(errno) + ")";
  ::close(fd);
  std::filesystem::remove(probe, ec);
  // A probe that cannot be removed is only logged; the folder still counts as usable, because the
  // file could be created.
  if (ec) app_log().warning("Settings: cannot remove the write check " + probe + ": " + ec.message());
  return std::nullopt;
}

Json save_checked_app_settings(const std::filesystem::path& file, const Json& settings_json) {
  Json settings = settings_json;
  if (settings_json.is_string()) {
    std::string error;
    // The parse serves the check alone and its error is not examined: text that yields no object
    // skips the check.
    settings = parse_json_text(settings_json.get_ref<const std::string&>(), error);
  }
  if (settings.is_object()) {
    auto folder = settings.find("defaultOutput");
    if (folder != settings.end() && folder->is_string() && !folder->get_ref<const std::string&>().empty())
      if (auto problem = download_folder_problem(folder->get<std::string>()))
        return error_result("The download folder cannot be used: " + *problem);
  }
  // Passes on the value as received, not the parsed copy, so the page's own text is what gets
  // stored.
  return save_app_settings(file, settings_json);
}

Json load_app_settings(const std::filesystem::path& file) { return load_page_document(file); }

Json save_settings(const std::filesystem::path& file, const Json& settings) {
  // Wrapping the serialised text in Json makes it a string value, the form get_settings expects in
  // "data".
  return save_app_settings(file, Json(to_page_json(settings)));
}

Json get_settings(const std::filesystem::path& file, const std::function<std::filesystem::path()>& default_output) {
  // Stays an empty object unless the load succeeds, the text is non-empty and it parses to an
  // object.
  Json settings = Json::object();
  Json loaded = load_app_settings(file);
  if (loaded.value("ok", false) && loaded["data"].is_string() &&
      !loaded["data"].get_ref<const std::string&>().empty()) {
    std::string failure;
    Json parsed = parse_json_text(loaded["data"].get_ref<const std::string&>(), failure);
    if (failure.empty() && parsed.is_object()) settings = std::move(parsed);
  }
  // The contains test comes first because operator[] would insert a null for a missing key.
  if (!settings.contains("defaultOutput") || !json_truthy(settings["defaultOutput"])) {
    try {
      // The right side is evaluated first, so a throwing default_output adds no key.
      settings["defaultOutput"] = default_output().string();
    } catch (...) {
      app_log().warning("Settings: cannot find the default download folder: " + current_exception_message());
    }
  }
  return settings;
}

bool read_setting_bool(const std::filesystem::path& file, std::string_view key, bool default_value) {
  // A file that cannot be used falls back to an empty object, which lacks the key and so leads to
  // default_value below.
  Json settings = read_json_file_safe(file, Json::object());
  if (!settings.is_object()) return default_value;
  auto it = settings.find(std::string(key));
  if (it == settings.end()) return default_value;
  return json_truthy(*it);
}

}  // namespace vesk
