#include "app/tools/startup_tools.h"

#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/tools/background_update.h"
#include "app/tools/tool_manifest.h"
#include "platform/plateforme_process.h"

namespace fs = std::filesystem;

namespace vesk {

bool run_tool_gate(const fs::path& self) {
  if (!bins_linux_requis()) return true;
  std::error_code ec;
  fs::path program = self.empty() ? fs::read_symlink("/proc/self/exe", ec) : self;
  try {
    plateforme_process::SpawnOptions options;
    options.argv = {program.string(), SETUP_BIN_OPTION};
    options.stdout_mode = plateforme_process::Output::Inherit;
    options.stderr_mode = plateforme_process::Output::Inherit;
    plateforme_process::ChildProcess::spawn(options)->wait();
  } catch (const std::exception& e) {
    app_log().error(std::string("Linux binaries setup failed: ") + e.what());
  }
  return !bins_linux_requis();
}

void start_background_tool_update() {
  if (is_packaged_build()) maj_bins_linux_en_arriere_plan();
}

}  // namespace vesk
