// Page commands of the user's data: settings, presets, history, the last
// command lines run and file utilities. Thin wrappers over app/core.
#include "app/core/file_utils.h"
#include "app/core/folders.h"
#include "app/core/history.h"
#include "app/core/json_values.h"
#include "app/core/presets.h"
#include "app/core/result.h"
#include "app/core/user_settings.h"
#include "app/shell/backend.h"
#include "app/telemetry/diagnostics_paths.h"

namespace vesk {
namespace {

// A path from the page; anything but a text is refused.
template <typename Command>
Json with_path(const Json& value, Command command) {
  if (!value.is_string()) return error_result("expected a path as text, got " + std::string(value.type_name()));
  return command(std::filesystem::path(value.get<std::string>()));
}

}  // namespace

// ---- settings ----
Json Backend::save_app_settings(const Json& settings_json) {
  return vesk::save_app_settings(settings_file_path(), settings_json);
}
Json Backend::load_app_settings() { return vesk::load_app_settings(settings_file_path()); }
Json Backend::save_settings(const Json& settings) { return vesk::save_settings(settings_file_path(), settings); }
Json Backend::get_settings() { return vesk::get_settings(settings_file_path(), _diag_desktop_dir); }

// ---- presets ----
Json Backend::save_custom_presets(const Json& presets_json) {
  return vesk::save_custom_presets(PresetKind::VideoAudio, presets_json);
}
Json Backend::load_custom_presets() { return vesk::load_custom_presets(PresetKind::VideoAudio); }
Json Backend::save_custom_gif_presets(const Json& presets_json) {
  return vesk::save_custom_presets(PresetKind::Gif, presets_json);
}
Json Backend::load_custom_gif_presets() { return vesk::load_custom_presets(PresetKind::Gif); }
Json Backend::save_custom_image_presets(const Json& presets_json) {
  return vesk::save_custom_presets(PresetKind::Image, presets_json);
}
Json Backend::load_custom_image_presets() { return vesk::load_custom_presets(PresetKind::Image); }
Json Backend::export_presets_dialog(const Json& is_gif_mode, const Json& is_image_mode) {
  return vesk::export_presets_dialog(export_kind(json_truthy(is_gif_mode), json_truthy(is_image_mode)),
                                     file_dialogs.load(), home_dir() / "Downloads");
}

// ---- history ----
std::filesystem::path Backend::_get_history_file_path() const { return history_file_path(); }
Json Backend::get_history() { return vesk::get_history(_get_history_file_path()); }
Json Backend::add_to_history(const Json& item) { return vesk::add_to_history(_get_history_file_path(), item); }
Json Backend::remove_history_item(const Json& item_id) {
  return vesk::remove_history_item(_get_history_file_path(), item_id);
}
Json Backend::clear_history() { return vesk::clear_history(_get_history_file_path()); }

// ---- last command lines run ----
Json Backend::get_last_run_commands() { return _run_commands.read(); }

// ---- file utilities ----
Json Backend::delete_file(const Json& file_path) {
  return with_path(file_path, [](const auto& p) { return vesk::delete_file(p); });
}
Json Backend::create_directory(const Json& dir_path) {
  return with_path(dir_path, [](const auto& p) { return vesk::create_directory(p); });
}
Json Backend::count_images_in_folder(const Json& folder_path) {
  if (!folder_path.is_string())
    return Json{{"ok", false}, {"count", 0}, {"size", 0}, {"error", "expected a path as text"}};
  return vesk::count_images_in_folder(folder_path.get<std::string>());
}

}  // namespace vesk
