#pragma once
// The user's presets: one JSON file per mode of the page (video and audio,
// GIF, image), each a map of preset name to media settings. The page saves a
// whole file at a time; the extension bridge reads the "va" and "image"
// files and edits single presets (holding json_file_lock of the file around
// its read-modify-write).
#include <array>
#include <filesystem>
#include <string_view>

#include "app/core/file_dialogs.h"
#include "app/core/json.h"

namespace vesk {

enum class PresetKind { VideoAudio, Gif, Image };

struct PresetFile {
  PresetKind kind;
  std::string_view key;          // "va", "gif", "image"
  std::string_view file_name;    // in documents_dir
  std::string_view export_name;  // suggested name of an exported copy
};

inline constexpr std::array<PresetFile, 3> kCustomPresetFiles = {{
    {PresetKind::VideoAudio, "va", "custom_presets.json", "vesk_presets.json"},
    {PresetKind::Gif, "gif", "custom_gif_presets.json", "vesk_gif_presets.json"},
    {PresetKind::Image, "image", "custom_image_presets.json", "vesk_image_presets.json"},
}};

const PresetFile& preset_file(PresetKind kind);
// documents_dir/<file of kind>.
std::filesystem::path preset_file_path(PresetKind kind);

// The page's text stored as sent; {"ok": true} or {"ok": false, "error"}.
Json save_custom_presets(PresetKind kind, const Json& presets_json);
// {"ok": true, "data": the stored value in the compact page form}.
Json load_custom_presets(PresetKind kind);

// Image when is_image_mode, else GIF when is_gif_mode, else video and audio.
PresetKind export_kind(bool is_gif_mode, bool is_image_mode);

// Copies the kind's preset file, exactly as stored ("{}" when there is none),
// to a place the user picks in a save dialog that starts in `start_folder`.
// {"ok": true, "path"}, {"ok": false, "cancelled": true} or {"ok": false, "error"}.
Json export_presets_dialog(PresetKind kind, FileDialogs* dialogs, const std::filesystem::path& start_folder);

}  // namespace vesk
