/*
 * Gathers the facts about this program and its tools, has the diagnostic zip written to the
 * desktop folder and answers with a JSON map. Facts that cannot be found mostly become null or are
 * left out, so a broken tool does not cost the user the report. Failures that do escape are caught
 * in export_diagnostic_report, logged and returned as "ok" false with the reason. The callbacks in
 * SystemFactSources may be unset, and each then has a fallback.
 */
#include "app/telemetry/diagnostic_export.h"

#include <sys/utsname.h>

#include <ctime>

#include "app/core/folders.h"
#include "app/core/json_parse.h"
#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/core/program_path.h"
#include "app/core/regex.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/telemetry/crash_log.h"
#include "app/telemetry/diagnostic_archive.h"
#include "app/telemetry/diagnostics_paths.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

constexpr std::pair<const char*, const char*> kEngines[] = {
    {"yt-dlp", "--version"}, {"gallery-dl", "--version"}, {"ffmpeg", "-version"},
    {"ffprobe", "-version"}, {"gifsicle", "--version"},
};

// Reads at most the last 65536 bytes and accepts an id only if the whole text is 16 to 64
// lowercase hexadecimal digits. Anything else gives null.
Json extension_build_id() {
  static const Regex id_pattern("[0-9a-f]{16,64}");
  try {
    Json doc = parse_json_exact(diag_read_tail(get_base_dir() / "extension" / "build-id.json", 1 << 16));
    if (doc.is_object() && doc.contains("id") && doc["id"].is_string() &&
        id_pattern.full_match(doc["id"].get<std::string>()))
      return doc["id"];
  } catch (...) {
    // No shipped extension, or a damaged record: no id.
  }
  return nullptr;
}

// No separate language runtime runs this program: the key carries the
// version of the compiler that built it, in the same three-number form.
std::string runtime_version() {
  return std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
}

std::string platform_line() {
  utsname u{};
  if (::uname(&u) != 0) throw std::runtime_error("cannot read the system's name");
  return std::string(u.sysname) + "-" + u.release + "-" + u.machine;
}

}  // namespace

// Standard output is preferred, and the error output is used only when the former is empty. The
// exit status is not looked at, so a tool that prints its version and then fails still gives a
// line. A timeout, blank output or an exception gives nothing.
std::optional<std::string> diag_first_line(const std::string& program, const std::string& flag,
                                           std::chrono::milliseconds timeout) {
  try {
    process::RunResult run = process::run_capture({program, flag}, timeout);
    if (run.timed_out) return std::nullopt;
    std::string text = trim_unicode(utf8_with_replacement(!run.out.empty() ? run.out : run.err));
    if (text.empty()) return std::nullopt;
    std::vector<std::string> lines = split_lines_unicode(text);
    if (lines.empty()) return std::nullopt;
    return trim_unicode(lines.front());
  } catch (...) {
    return std::nullopt;
  }
}

Json collect_diagnostic_system_info(const SystemFactSources& sources) {
  Json app = {{"version", app_version() ? Json(*app_version()) : Json(nullptr)},
              {"build", is_packaged_build() ? "exe" : "source"},
              {"extension_build_id", extension_build_id()}};
  try {
    auto written = fs::last_write_time(own_program_path());
    // File times count from the file clock's own epoch, so they are converted to the system clock
    // before being used as a time_t.
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch());
    std::time_t t = seconds.count();
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    app["modified"] = buf;
  } catch (...) {
    // No date for a program file that cannot be examined.
  }
  Json info = {{"app", app}, {"python", runtime_version()}, {"windows", {{"platform", platform_line()}}}};
  // Without a callback, or when it finds no runtime, no process is started and "node" becomes
  // null.
  std::optional<std::string> node = sources.node_runtime ? sources.node_runtime() : std::nullopt;
  std::optional<std::string> node_line =
      node ? diag_first_line(*node, "--version", sources.version_timeout) : std::nullopt;
  info["node"] = node_line ? Json(*node_line) : Json(nullptr);
  Json engines = Json::object();
  for (const auto& [tool, flag] : kEngines) {
    // Guarded per tool, so a lookup that throws sets just that tool's entry to null and the loop
    // goes on to the next.
    try {
      std::string path = sources.binary_path ? sources.binary_path(tool) : get_binary_path(tool);
      std::error_code ec;
      auto line =
          !path.empty() && fs::exists(path, ec) ? diag_first_line(path, flag, sources.version_timeout) : std::nullopt;
      engines[tool] = line ? Json(*line) : Json(nullptr);
    } catch (...) {
      engines[tool] = nullptr;
    }
  }
  info["engines"] = engines;
  info["gpu"] = sources.gpu_snapshot ? sources.gpu_snapshot() : Json::object();
  return info;
}

Json export_diagnostic_report(const fs::path& data_dir, const SystemFactSources& sources) {
  fs::path path;
  try {
    fs::path desktop = diag_desktop_dir();
    std::string home = home_dir().string();
    // Collected before the archive is begun, so an exception here, such as one from platform_line,
    // leaves no file behind.
    Json system = collect_diagnostic_system_info(sources);
    path = build_diagnostic_report(desktop, data_dir, home, system);
  } catch (...) {
    std::string reason = current_exception_message();
    app_log().error("diagnostic report failed: " + reason);
    return {{"ok", false}, {"error", reason}};
  }
  std::string name = path.filename().string();
  // The log gets the file name alone; the full path, which can show the user's folder, goes only
  // into the answer.
  app_log().info("diagnostic report written: " + name);
  return {{"ok", true}, {"path", path.string()}, {"name", name}};
}

}  // namespace vesk
