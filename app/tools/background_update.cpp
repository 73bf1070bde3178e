#include "app/tools/background_update.h"

#include <thread>

#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/tools/binaries.h"
#include "app/tools/quoted_text.h"
#include "app/tools/tool_installer.h"
#include "app/tools/tool_manifest.h"

namespace vesk {

void run_background_tool_update() {
  try {
    Json entries = charger_manifeste_bin();
    std::vector<std::string> keep(SELF_UPDATING_BINARIES.begin(), SELF_UPDATING_BINARIES.end());
    std::vector<std::string> installed = installer_bins(entries, {}, nullptr, keep);
    if (!installed.empty()) app_log().info("Linux binaries updated: " + quoted_list(installed));
  } catch (const std::exception& e) {
    app_log().warning(std::string("Linux binaries update skipped: ") + e.what());
  } catch (...) {
    app_log().warning("Linux binaries update skipped: unknown failure");
  }
}

void maj_bins_linux_en_arriere_plan(std::chrono::milliseconds delai) {
  start_detached("tool-update", [delai] {
    std::this_thread::sleep_for(delai);
    run_background_tool_update();
  });
}

}  // namespace vesk
