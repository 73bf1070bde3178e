/*
 * Holds the launch back while the tool set is incomplete: the gate runs the program again with
 * another option, waits for that process, then checks the tool folder afresh.
 */
#include "app/tools/startup_tools.h"

#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/tools/background_update.h"
#include "app/tools/tool_manifest.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vesk {

bool run_tool_gate(const fs::path& self) {
  if (!linux_bins_required()) return true;
  std::error_code ec;
  fs::path program = self.empty() ? fs::read_symlink("/proc/self/exe", ec) : self;
  try {
    process::SpawnOptions options;
    options.argv = {program.string(), kSetupBinOption};
    options.stdout_mode = process::Output::Inherit;
    options.stderr_mode = process::Output::Inherit;
    process::ChildProcess::spawn(options)->wait();
  } catch (const std::exception& e) {
    app_log().error(std::string("Linux binaries setup failed: ") + e.what());
  }
  // The child's exit status is not used; only a new reading of the stamp decides, so a failed
  // spawn also ends here.
  return !linux_bins_required();
}

void start_background_tool_update() {
  if (is_packaged_build()) update_linux_bins_in_background();
}

}  // namespace vesk
