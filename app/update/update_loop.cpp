/*
 * Decides when update checks are due and repeats them for the whole session. The two auto_check
 * functions judge from the inputs they are given and call their callback only when a check is due;
 * the loop runs the hooks, sleeps between rounds and turns exceptions into log lines.
 */
#include "app/update/update_loop.h"

#include <chrono>
#include <exception>

#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/update/update_settings.h"

namespace vesk {

std::string auto_check_app_update(const AppPassInputs& in, const std::function<std::string()>& run_check) {
  if (!in.packaged || in.data_dir_set) return "disabled";
  if (!in.appimage_set) return "disabled";
  // A stored time of 0 counts as never checked.
  if (in.checked_at && *in.checked_at != 0) {
    double age = in.now - *in.checked_at;
    // An age of 21599 s is still recent, 21600 s is not. A negative age, after the clock was set
    // back, runs the check instead of blocking it until that time comes round again.
    if (age >= 0 && age < kAppUpdateCheckIntervalS) return "recent";
  }
  return run_check();
}

std::string auto_check_tool_updates(const ToolPassInputs& in,
                                    const std::function<Json(const std::vector<std::string>&)>& check) {
  if (in.data_dir_set || in.override_set) return "disabled";
  std::vector<std::string> due;
  for (const auto& [tool, last] : in.last_checks) {
    if (!last) {
      due.push_back(tool);
      continue;
    }
    double age = std::chrono::duration<double>(in.now - *last).count();
    if (!(age >= 0 && age < static_cast<double>(kUpdateCheckIntervalS))) due.push_back(tool);
  }
  if (due.empty()) return "recent";
  Json result = check(due);
  if (result.value("busy", false) == true) return "busy";
  if (result.value("ok", false) != true) return "failed";
  return result.value("updated", false) == true ? "updated" : "checked";
}

void auto_update_loop(const UpdateLoopHooks& hooks, double first_delay, double period, double busy_retry) {
  auto app_pass = [&] {
    // Whatever a pass throws, standard or not, must not end the loop for
    // the rest of the session.
    try {
      hooks.app_pass();
    } catch (...) {
      app_log().info("app update: auto check error: " + current_exception_message());
    }
  };
  app_pass();
  hooks.sleep(first_delay);
  for (;;) {
    app_pass();
    std::string tools;
    try {
      tools = hooks.tools_pass();
    } catch (...) {
      app_log().info("updates: auto check error: " + current_exception_message());
      tools = "failed";
    }
    // Ends the application's checks as well, which by now have run twice.
    if (tools == "disabled") return;
    hooks.sleep(tools == "busy" ? busy_retry : period);
  }
}

}  // namespace vesk
