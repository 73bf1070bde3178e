#pragma once
// The periodic update loop: the application's own check at once and then at
// most every 6 hours, the tools' self-updates once they are 24 hours old.
// Each pass is decided here from what it reads; the shell wires the reads.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "app/tools/update_records.h"

namespace vesk {

struct AppPassInputs {
  bool packaged = false;
  bool data_dir_set = false;  // VESK_DATA_DIR
  bool appimage_set = false;  // APPIMAGE
  std::optional<double> checked_at;
  double now = 0;  // seconds since the epoch
};

// "disabled", "recent", or what `run_check()` returns (a whole pass).
std::string auto_check_app_update(const AppPassInputs& in, const std::function<std::string()>& run_check);

struct ToolPassInputs {
  bool data_dir_set = false;
  bool override_set = false;  // VESK_YTDLP_BIN or VESK_GALLERY_DL_BIN
  std::vector<std::pair<std::string, std::optional<LocalDateTime>>> last_checks;
  LocalDateTime now;
};

// "disabled", "recent", "busy", "failed", "updated" or "checked"; `check`
// gets the due tools in order and returns check_for_updates' result.
std::string auto_check_tool_updates(const ToolPassInputs& in,
                                    const std::function<Json(const std::vector<std::string>&)>& check);

struct UpdateLoopHooks {
  std::function<std::string()> app_pass;
  std::function<std::string()> tools_pass;
  std::function<void(double seconds)> sleep;
};

// Runs until a tools pass returns "disabled"; a pass that throws is logged
// ("app update: auto check error: ", "updates: auto check error: ").
void auto_update_loop(const UpdateLoopHooks& hooks, double first_delay = 20, double period = 3600,
                      double busy_retry = 60);

}  // namespace vesk
