#pragma once
// Where the external tools are. A tool can live in four places, searched in a
// fixed order: a test override (yt-dlp and gallery-dl only), the persistent
// tool folder persistent_bin_dir (filled by the installer, kept across
// application updates), the program's own folder base_dir/bin, and the system
// PATH, which a packaged build never searches. yt-dlp and gallery-dl update
// their own file, so a shipped copy is first copied into the persistent folder.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct BinaryOverride {
  const char* tool;
  const char* variable;
};
// Tool name to the environment variable that overrides its path (tests).
inline constexpr std::array<BinaryOverride, 2> kBinaryOverrideEnv{{
    {"yt-dlp", "VESK_YTDLP_BIN"},
    {"gallery-dl", "VESK_GALLERY_DL_BIN"},
}};
// Tools that replace their own file when run with "-U".
inline constexpr std::array<const char*, 2> kSelfUpdatingBinaries{"yt-dlp", "gallery-dl"};

bool is_self_updating_binary(std::string_view name);

// The overriding variable's name for `name`, nothing for other tools.
std::optional<std::string> binary_override_variable(std::string_view name);
// The override's value as a path when its variable is set and not empty
// (not checked for existence); nothing otherwise.
std::optional<std::filesystem::path> binary_override(std::string_view name);

// The path to run for the tool `name`. Never empty: a tool found nowhere is
// returned at the place where it is expected (the persistent folder for
// yt-dlp and gallery-dl, else the program's own folder), so the path may not
// exist. Nothing is cached: every call looks at the disk again.
std::string get_binary_path(const std::string& name);

// The JavaScript runtime ("node") as a regular file of one of the two tool
// folders, else (development runs only) on PATH; nothing when not found.
std::optional<std::string> node_runtime_path();
// The value for yt-dlp's "--js-runtimes": "node:<path>", or "node".
std::string js_runtimes_value();

// The four tool paths of the run, resolved once at start-up.
struct ToolPaths {
  std::filesystem::path ffmpeg_path;
  std::filesystem::path ffprobe_path;
  std::filesystem::path ytdlp_path;
  std::filesystem::path gallery_dl_path;
};
const ToolPaths& tool_paths();
// The path resolved at start-up for "ffmpeg", "ffprobe", "yt-dlp" or
// "gallery-dl"; before that step (tests, tools) and for other names, a fresh
// get_binary_path(name).
std::string resolved_binary_path(const std::string& name);

// The start-up step: resolves the four paths (in that order, which makes the
// persistent copies of a shipped yt-dlp and gallery-dl) and puts the folder of
// ffmpeg first on PATH, always, even when PATH already holds it. Runs after
// the folders are set; the caller then records its start-up mark.
void resolve_tool_paths();

// PATH with `folder` put in front ("folder:old", or the folder alone when PATH
// is unset or empty).
std::string path_with_folder_first(const std::filesystem::path& folder, const char* old_path);

}  // namespace vesk
