#include "app/tools/tool_update_commands.h"

#include <functional>

#include "app/core/json_store.h"
#include "app/core/result.h"
#include "app/core/text.h"
#include "app/tools/binaries.h"
#include "app/tools/tool_run.h"
#include "app/tools/update_records.h"
#include "app/tools/ytdlp_folder.h"
#include "app/tools/ytdlp_folder_update.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vesk {
namespace {

constexpr auto kSelfUpdateTimeout = 120s;
constexpr auto kVersionTimeout = 10s;

// The refusal of a test override, or nothing when the tool has none set.
std::optional<std::string> override_refusal(const char* tool) {
  if (!binary_override(tool)) return std::nullopt;
  return std::string(tool) + " is a test binary (" + *binary_override_variable(tool) + "): update refused";
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

Json version_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The check time, written into the record and returned.
std::string record_check(const char* tool, const Json& version) {
  std::string when = format_local_iso(local_now());
  Json record = Json::object();
  record["last_check"] = when;
  record["version"] = version;
  write_json_file_safe(update_state_file(tool), record);  // a failed write is logged there
  return when;
}

Json success(const std::string& out, const std::string& err, bool updated, const Json& version,
             const std::string& last_check) {
  Json r = Json::object();
  r["ok"] = true;
  r["stdout"] = out;
  r["stderr"] = err;
  r["updated"] = updated;
  r["version"] = version;
  r["last_check"] = last_check;
  return r;
}

// The "-U" run; a non-zero exit becomes the failure text of `tool`. A
// gallery-dl without "-U" (Debian's 1.25 has none) came with the system:
// its package manager updates it, and the text says so before the tool's own.
ToolRun self_update(const char* tool, const fs::path& program) {
  ToolRun run = run_tool({program.string(), "-U"}, kSelfUpdateTimeout);
  if (run.exit_code == 0) return run;
  std::string said = run.err.empty() ? run.out : run.err;
  std::string why;
  if (std::string_view(tool) == "gallery-dl" && said.find("unrecognized arguments: -U") != std::string::npos)
    why = "This gallery-dl cannot update itself: it came with the system, whose package manager updates it.\n";
  throw std::runtime_error(std::string("Failed to update ") + tool + ":\n" + why + said);
}

// The last check time of `tool`'s update record as stored, or null.
Json stored_last_check(const char* tool) {
  Json record = read_json_file_safe(update_state_file(tool), Json::object());
  return record.is_object() ? record.value("last_check", Json(nullptr)) : Json(nullptr);
}

// yt-dlp laid out as a folder release (only where executables end in ".exe").
bool is_folder_release(const fs::path& program) {
  return std::string_view(process::kExeSuffix) == ".exe" && program.parent_path().filename() == kYtdlpDirName;
}

// The frame of both update commands: the refusal of a test override, the
// located program (or "<tool> binary not found"), any failure as its text.
Json update_command(const char* tool, const std::function<Json(const fs::path&)>& update) {
  if (auto refusal = override_refusal(tool)) return error_result(*refusal);
  try {
    fs::path program = get_binary_path(tool);
    if (!file_exists(program)) return error_result(std::string(tool) + " binary not found");
    return update(program);
  } catch (const std::exception& e) {
    return error_result(e.what());
  }
}

}  // namespace

Json ytdlp_version_command() {
  try {
    fs::path program = get_binary_path("yt-dlp");
    if (!file_exists(program)) return error_result("yt-dlp binary not found");
    ToolRun run = run_tool({program.string(), "--version"}, kVersionTimeout);
    Json version = run.exit_code == 0 ? Json(trim(run.out)) : Json(nullptr);
    Json r = Json::object();
    r["ok"] = true;
    r["version"] = version;
    r["last_check"] = stored_last_check("yt-dlp");
    return r;
  } catch (const std::exception& e) {
    return error_result(e.what());
  }
}

Json gallery_dl_version_command() {
  try {
    fs::path program = get_binary_path("gallery-dl");
    if (!file_exists(program)) return error_result("gallery-dl binary not found");
    Json r = Json::object();
    r["ok"] = true;
    r["version"] = version_json(read_gallery_dl_version(program));
    r["last_check"] = stored_last_check("gallery-dl");
    return r;
  } catch (const std::exception& e) {
    return error_result(e.what());
  }
}

Json update_ytdlp_command() {
  return update_command("yt-dlp", [](const fs::path& program) {
    std::string out, err;
    bool updated = false;
    if (is_folder_release(program)) {
      std::optional<std::string> before = read_exe_version(program);
      try {
        FolderUpdateResult r = update_ytdlp_dir(program.parent_path().parent_path(), before);
        out = r.message;
        updated = r.updated;
      } catch (const std::exception& e) {
        return error_result(std::string("Failed to update yt-dlp:\n") + e.what());
      }
    } else {
      ToolRun run = self_update("yt-dlp", program);
      out = run.out;
      err = run.err;
      updated = run.out.find("Updated yt-dlp to") != std::string::npos;
    }
    Json after = ytdlp_version_command();
    Json version = after.value("ok", false) ? after["version"] : Json(nullptr);
    return success(out, err, updated, version, record_check("yt-dlp", version));
  });
}

Json update_gallery_dl_command() {
  return update_command("gallery-dl", [](const fs::path& program) {
    std::optional<std::string> before = read_gallery_dl_version(program);
    ToolRun run = self_update("gallery-dl", program);
    std::optional<std::string> after = read_gallery_dl_version(program);
    bool updated = before && after && !before->empty() && !after->empty() && *before != *after;
    Json version = version_json(after);
    return success(run.out, run.err, updated, version, record_check("gallery-dl", version));
  });
}

}  // namespace vesk
