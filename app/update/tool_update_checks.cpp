/*
 * Runs the chosen self-update steps one after another and folds their outcomes into one JSON
 * answer. The caller's atomic flag admits a single run at a time. A failing tool adds a line to
 * the errors and the next one still runs, so one answer can report both an update and an error.
 * The time of the last check is read after the steps.
 */
#include "app/update/tool_update_checks.h"

#include <exception>

#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/tools/tool_update_commands.h"

namespace vesk {
namespace {

Json refused() { return Json{{"ok", false}, {"busy", true}, {"error", "A job is running"}}; }

// Clears the flag however the steps end.
struct InProgress {
  std::atomic<bool>& flag;
  ~InProgress() { flag = false; }
};

std::string join(const std::vector<std::string>& lines, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? sep : "") + lines[i];
  return out;
}

}  // namespace

std::vector<ToolUpdateStep> tool_update_steps() {
  return {{"yt-dlp", update_ytdlp_command}, {"gallery-dl", update_gallery_dl_command}};
}

Json check_for_updates(std::atomic<bool>& in_progress, const ToolUpdateHooks& hooks,
                       const std::vector<std::string>& components) {
  // A quick refusal that spares the busy test. It decides nothing by itself, since two callers may
  // both read false here; the exchange below lets just one of them through.
  if (in_progress.load()) return refused();
  if (hooks.busy && hooks.busy()) return refused();
  bool expected = false;
  if (!in_progress.compare_exchange_strong(expected, true)) return refused();
  bool updated = false;
  std::vector<std::string> errors;
  {
    // Created only after the exchange succeeded, so a refused caller cannot clear the flag of the
    // run in progress. The block ends before the result is built, which frees the flag at that
    // point.
    InProgress guard{in_progress};
    std::vector<std::string> names = components;
    if (names.empty())
      for (const auto& step : hooks.steps) names.push_back(step.tool);
    for (const std::string& name : names) {
      Json outcome;
      // An exception becomes a failed outcome of the same shape a step returns, so the code below
      // handles both alike.
      try {
        const ToolUpdateStep* step = nullptr;
        for (const auto& s : hooks.steps)
          if (s.tool == name) step = &s;
        // The message is the quoted name alone; the error line then reads, for a tool named foo,
        // "foo: 'foo'".
        if (!step) throw std::runtime_error("'" + name + "'");
        outcome = step->run();
      } catch (const std::exception& e) {
        outcome = Json{{"ok", false}, {"error", e.what()}};
      }
      if (outcome.value("ok", false) == true) {
        if (json_truthy(outcome.value("updated", Json(false)))) {
          updated = true;
          app_log().info("updates: " + name + " updated to " + json_as_text(outcome.value("version", Json())));
        }
      } else {
        errors.push_back(name + ": " + json_as_text(outcome.value("error", Json(""))));
      }
    }
  }
  Json result = Json::object();
  result["ok"] = errors.empty();
  result["updated"] = updated;
  result["last_check"] =
      tool_update_status(hooks.last_checks ? hooks.last_checks() : update_last_checks())["last_check"];
  if (!errors.empty()) {
    result["error"] = join(errors, "\n");
    app_log().info("updates: check failed: " + join(errors, " | "));
  }
  return result;
}

// Reports the oldest time, since the check as a whole is no fresher than its stalest tool: 09:00
// and 10:00 give 09:00. One tool without a time makes the answer null whatever the others have,
// and so does an empty list.
Json tool_update_status(const std::vector<std::pair<std::string, std::optional<LocalDateTime>>>& last_checks) {
  std::optional<LocalDateTime> earliest;
  for (const auto& [tool, when] : last_checks) {
    if (!when) return Json{{"ok", true}, {"last_check", nullptr}};
    if (!earliest || *when < *earliest) earliest = when;
  }
  if (!earliest) return Json{{"ok", true}, {"last_check", nullptr}};
  return Json{{"ok", true}, {"last_check", format_local_iso(*earliest)}};
}

}  // namespace vesk
