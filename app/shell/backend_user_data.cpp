// Page commands of the user's data: settings, presets, history, the last
// command lines run and file utilities. Thin wrappers over app/core.
#include "app/core/file_utils.h"
#include "app/core/folders.h"
#include "app/core/history.h"
#include "app/core/presets.h"
#include "app/core/result.h"
#include "app/core/user_settings.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"
#include "app/telemetry/diagnostics_paths.h"

namespace vesk {
namespace {

// A path from the page; anything but a text is refused with its type named.
template <typename Command>
Json with_path(const Json& value, Command command) {
  // The type name comes from the JSON library, so a page that sends 5 is told "got number" and one
  // that sends null is told "got null". The command is not called in either case.
  if (!value.is_string()) return error_result("expected a path as text, got " + std::string(value.type_name()));
  return command(std::filesystem::path(value.get<std::string>()));
}

// Counting has its own check instead of with_path because its refusal also carries "count" and
// "size", both zero, so a caller that reads those fields finds them in the refusal too.
Json count_images(const Json& folder_path) {
  if (!folder_path.is_string())
    return Json{{"ok", false}, {"count", 0}, {"size", 0}, {"error", "expected a path as text"}};
  return count_images_in_folder(folder_path.get<std::string>());
}

}  // namespace

// The four history commands below take their file from this method, so a change of place here
// moves reading, adding, removing and clearing together.
std::filesystem::path Backend::get_history_file_path() const { return history_file_path(); }

// Each name added here must stand in the page's list, or add throws while the table is being
// built. The order of the rows here has no effect on the table, which follows that list. Paths are
// asked for inside the handlers, so they are worked out at each call and not at registration.
void add_user_data_commands(CommandRegistry& registry) {
  using enum ParamType;
  // The stores take the page's values as sent (text or map) and check them.
  // ---- settings ----
  registry.add({"save_app_settings", {{"settings_json", Any}}, [](Backend&, const CommandArgs& a) {
                  // The name given to a.any must match the declared one exactly. A mismatch shows
                  // only when the command is called: the accessor throws and dispatch_row turns
                  // that into an error result.
                  return save_checked_app_settings(settings_file_path(), a.any("settings_json"));
                }});
  registry.add(
      {"load_app_settings", {}, [](Backend&, const CommandArgs&) { return load_app_settings(settings_file_path()); }});
  // Both save commands and both load commands are handed the same settings_file_path(), so the two
  // pairs work on one file through different functions.
  registry.add({"save_settings", {{"settings", Any}}, [](Backend&, const CommandArgs& a) {
                  return save_settings(settings_file_path(), a.any("settings"));
                }});
  registry.add({"get_settings", {}, [](Backend&, const CommandArgs&) {
                  return get_settings(settings_file_path(), diag_desktop_dir);
                }});

  // ---- presets ----
  registry.add({"save_custom_presets", {{"presets_json", Any}}, [](Backend&, const CommandArgs& a) {
                  // The three preset pairs share two functions and differ only in the PresetKind.
                  // A save and its load must name the same kind, or a list saved by the page would
                  // not be the one it loads back.
                  return save_custom_presets(PresetKind::VideoAudio, a.any("presets_json"));
                }});
  registry.add({"load_custom_presets", {}, [](Backend&, const CommandArgs&) {
                  return load_custom_presets(PresetKind::VideoAudio);
                }});
  registry.add({"save_custom_gif_presets", {{"presets_json", Any}}, [](Backend&, const CommandArgs& a) {
                  return save_custom_presets(PresetKind::Gif, a.any("presets_json"));
                }});
  registry.add({"load_custom_gif_presets", {}, [](Backend&, const CommandArgs&) {
                  return load_custom_presets(PresetKind::Gif);
                }});
  registry.add({"save_custom_image_presets", {{"presets_json", Any}}, [](Backend&, const CommandArgs& a) {
                  return save_custom_presets(PresetKind::Image, a.any("presets_json"));
                }});
  registry.add({"load_custom_image_presets", {}, [](Backend&, const CommandArgs&) {
                  return load_custom_presets(PresetKind::Image);
                }});
  // Flags read loosely, as the page sends them.
  registry.add({"export_presets_dialog",
                {{"is_gif_mode", Any}, {"is_image_mode", Any, false}},
                [](Backend& b, const CommandArgs& a) {
                  // The page may leave out is_image_mode, which then counts as false, while
                  // is_gif_mode is required. Both go through truthy, so 1 counts as true and "" or
                  // 0 as false. The dialogs are loaded at the call, so the handler uses whatever
                  // is set by then.
                  return export_presets_dialog(export_kind(a.truthy("is_gif_mode"), a.truthy("is_image_mode")),
                                               b.file_dialogs.load(), home_dir() / "Downloads");
                }});

  // ---- history ----
  registry.add(
      {"get_history", {}, [](Backend& b, const CommandArgs&) { return get_history(b.get_history_file_path()); }});
  registry.add({"add_to_history", {{"item", Any}}, [](Backend& b, const CommandArgs& a) {
                  return add_to_history(b.get_history_file_path(), a.any("item"));
                }});
  registry.add({"remove_history_item", {{"item_id", Any}}, [](Backend& b, const CommandArgs& a) {
                  return remove_history_item(b.get_history_file_path(), a.any("item_id"));
                }});
  registry.add(
      {"clear_history", {}, [](Backend& b, const CommandArgs&) { return clear_history(b.get_history_file_path()); }});

  // ---- last command lines run ----
  registry.add({"get_last_run_commands", {}, [](Backend& b, const CommandArgs&) { return b.run_commands.read(); }});

  // ---- file utilities ----
  // A path that is not a text is answered in each command's own result form.
  registry.add({"delete_file", {{"file_path", Any}}, [](Backend&, const CommandArgs& a) {
                  // The generic lambda receives the filesystem path that with_path built, never
                  // the raw JSON value.
                  return with_path(a.any("file_path"), [](const auto& p) { return vesk::delete_file(p); });
                }});
  registry.add({"create_directory", {{"dir_path", Any}}, [](Backend&, const CommandArgs& a) {
                  return with_path(a.any("dir_path"), [](const auto& p) { return vesk::create_directory(p); });
                }});
  registry.add({"count_images_in_folder", {{"folder_path", Any}}, [](Backend&, const CommandArgs& a) {
                  return count_images(a.any("folder_path"));
                }});
}

}  // namespace vesk
