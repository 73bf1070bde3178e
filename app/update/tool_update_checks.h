#pragma once
// The page's single tool-update action (yt-dlp, then gallery-dl, each with
// its own self-update), refused while a job, a tool process or another check
// runs; and the time of the tools' last complete check.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "app/tools/update_records.h"

namespace vesk {

struct ToolUpdateStep {
  std::string tool;
  std::function<Json()> run;  // {"ok", "updated", "version"} or {"ok": false, "error"}
};

struct ToolUpdateHooks {
  std::function<bool()> busy;         // a job or a tool process runs
  std::vector<ToolUpdateStep> steps;  // in their order; default: the tools' own commands
  std::function<std::vector<std::pair<std::string, std::optional<LocalDateTime>>>()> last_checks;
};

// The real steps: update_binaries and update_gallery_dl.
std::vector<ToolUpdateStep> tool_update_steps();

// {"ok", "updated", "last_check"[, "error"]}, or the refused form
// {"ok": false, "busy": true, "error": "A job is running"} when `in_progress`
// is already set (tested and set in one step) or `hooks.busy()` holds.
// `components` empty means every step in order; an unknown name fails with
// its name in single quotes.
Json check_for_updates(std::atomic<bool>& in_progress, const ToolUpdateHooks& hooks,
                       const std::vector<std::string>& components);

// {"ok": true, "last_check": the earlier of the tools' last checks, or null
// when one has none}.
Json tool_update_status(const std::vector<std::pair<std::string, std::optional<LocalDateTime>>>& last_checks);

}  // namespace vesk
