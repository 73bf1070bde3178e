#pragma once
// The export of the diagnostic zip to the user's Desktop folder (or home
// folder), with the system facts gathered on the machine: the application's
// version and build, the platform, the tools' version lines and the GPU
// snapshot. Runs on the caller's thread; never throws.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::chrono::seconds kVersionRunTimeout{15};

// What the facts come from; the shell fills the pieces of other groups.
struct SystemFactSources {
  std::function<Json()> gpu_snapshot;                          // nothing: {}
  std::function<std::optional<std::string>()> node_runtime;    // nothing: none
  std::function<std::string(const std::string&)> binary_path;  // nothing: get_binary_path
  std::chrono::milliseconds version_timeout = kVersionRunTimeout;
};

// {app {version, build, extension_build_id, modified}, python, windows
// {platform}, node, engines {yt-dlp, gallery-dl, ffmpeg, ffprobe, gifsicle},
// gpu}.
Json collect_diagnostic_system_info(const SystemFactSources& sources);

// The first line of the program's output for `flag` (standard output, else
// standard error), or nothing (not started, no line, past the time-out).
std::optional<std::string> diag_first_line(const std::string& program, const std::string& flag = "--version",
                                           std::chrono::milliseconds timeout = kVersionRunTimeout);

// {"ok": true, "path", "name"} or {"ok": false, "error"}; logs
// "diagnostic report written: <name>" or "diagnostic report failed: <reason>".
Json export_diagnostic_report(const std::filesystem::path& data_dir, const SystemFactSources& sources);

}  // namespace vesk
