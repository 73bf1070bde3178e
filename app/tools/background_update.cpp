/*
 * Brings the Linux tool binaries in line with the manifest on a detached thread, and turns every
 * exception into a log warning so that none leaves the thread's function.
 */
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
    Json entries = load_bin_manifest();
    // These tools replace their own file, so the manifest's version must not overwrite a release
    // they fetched themselves.
    std::vector<std::string> keep(kSelfUpdatingBinaries.begin(), kSelfUpdatingBinaries.end());
    std::vector<std::string> installed = install_bins(entries, {}, nullptr, keep);
    // An update that changed nothing leaves no log line.
    if (!installed.empty()) app_log().info("Linux binaries updated: " + quoted_list(installed));
  } catch (const std::exception& e) {
    app_log().warning(std::string("Linux binaries update skipped: ") + e.what());
  } catch (...) {
    app_log().warning("Linux binaries update skipped: unknown failure");
  }
}

void update_linux_bins_in_background(std::chrono::milliseconds delay) {
  start_detached("tool-update", [delay] {
    std::this_thread::sleep_for(delay);
    run_background_tool_update();
  });
}

}  // namespace vesk
