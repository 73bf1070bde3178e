/*
 * Stores custom presets in one file per kind and exports such a file to a place the user picks.
 * Saving and loading go through the page documents; export copies the stored text without parsing
 * it. Export helpers report trouble by throwing ExportFailure, which export_presets_dialog turns
 * into an error reply.
 */
#include "app/core/presets.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/core/folders.h"
#include "app/core/page_documents.h"
#include "app/core/text.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

struct ExportFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file not yet saved exports as an empty object, so a missing file is no error; a directory, a
// failed read or bad UTF-8 is.
std::string read_preset_text(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return "{}";
  if (fs::is_directory(file, ec)) throw ExportFailure("Is a directory: '" + file.string() + "'");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ExportFailure(std::string(std::strerror(errno)) + ": '" + file.string() + "'");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw ExportFailure("Read error: '" + file.string() + "'");
  std::string text = buffer.str();
  if (!is_valid_utf8(text)) throw ExportFailure("Invalid UTF-8 data in '" + file.string() + "'");
  return text;
}

void write_plain(const fs::path& target, const std::string& text) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw ExportFailure(std::string(std::strerror(errno)) + ": '" + target.string() + "'");
  out << text;
  // Buffered text may reach the file only on closing, so the stream is tested after close and not
  // just after the write.
  out.close();
  if (!out) throw ExportFailure("Write error: '" + target.string() + "'");
}

}  // namespace

const PresetFile& preset_file(PresetKind kind) {
  for (const PresetFile& f : kCustomPresetFiles)
    if (f.kind == kind) return f;
  // A kind with no entry in the table falls back to the first one.
  return kCustomPresetFiles[0];
}

fs::path preset_file_path(PresetKind kind) {
  return app_folders().documents_dir / std::string(preset_file(kind).file_name);
}

Json save_custom_presets(PresetKind kind, const Json& presets_json) {
  return save_page_document(preset_file_path(kind), presets_json);
}

Json load_custom_presets(PresetKind kind) { return load_page_document(preset_file_path(kind)); }

PresetKind export_kind(bool is_gif_mode, bool is_image_mode) {
  // Image mode wins when both flags are set.
  if (is_image_mode) return PresetKind::Image;
  return is_gif_mode ? PresetKind::Gif : PresetKind::VideoAudio;
}

Json export_presets_dialog(PresetKind kind, FileDialogs* dialogs, const fs::path& start_folder) {
  try {
    const PresetFile& file = preset_file(kind);
    // Read before the dialog opens, so an unreadable preset file fails without first asking the
    // user for a target.
    std::string content = read_preset_text(preset_file_path(kind));
    if (!dialogs) throw ExportFailure("No window to open the save dialog on");
    std::optional<std::string> chosen = dialogs->save_file(start_folder.string(), std::string(file.export_name),
                                                           {"JSON Files (*.json)", "All files (*.*)"});
    // No choice and an empty path both count as cancelling, which is reported without an error
    // text so the caller can tell it from a failure.
    if (!chosen || chosen->empty()) return Json{{"ok", false}, {"cancelled", true}};
    write_plain(*chosen, content);
    return Json{{"ok", true}, {"path", *chosen}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

}  // namespace vesk
