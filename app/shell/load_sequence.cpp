#include "app/shell/load_sequence.h"

#include <algorithm>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/core/private_folders.h"
#include "app/core/private_temp.h"
#include "app/core/program_path.h"
#include "app/core/staging_folders.h"
#include "app/shell/env_fixes.h"
#include "app/shell/startup_profile.h"
#include "app/telemetry/crash_log.h"
#include "app/tools/binaries.h"
#include "app/vesk_boot.h"
#include "platform/identity.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

constexpr const char* kWebView2Arguments =
    "--disable-features=msSmartScreenProtection,msSmartScreen --disable-gpu-shader-disk-cache "
    "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding "
    "--disable-background-timer-throttling --no-first-run";

struct StartupState {
  std::mutex mutex;
  StartupArguments args;
};

StartupState& startup_state() {
  static auto* s = new StartupState();  // read by page commands until the process ends
  return *s;
}

// Data folders of earlier versions become the user's alone, and the private
// run folders of killed runs (with their cookie jars) and the staging
// folders they left in the user's output folders go.
void make_data_private(const AppFolders& folders) {
  tighten_private_tree(folders.user_data_root);
  if (folders.documents_dir != folders.user_data_root) tighten_private_tree(folders.documents_dir);
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (!ec) {
    int removed = remove_stale_run_folders(temp);
    if (removed > 0) app_log().info("Removed " + std::to_string(removed) + " private folder(s) of ended runs");
  }
  int staged = remove_stale_staging_folders(staging_notes_dir(folders.user_data_root));
  if (staged > 0) app_log().info("Removed " + std::to_string(staged) + " staging folder(s) of ended runs");
}

}  // namespace

StartupArguments scan_startup_arguments(const std::vector<std::string>& argv, const fs::path& cwd) {
  StartupArguments out;
  if (argv.size() <= 1) return out;
  out.history = std::find(argv.begin() + 1, argv.end(), "--history") != argv.end();
  try {
    for (auto it = argv.begin() + 1; it != argv.end(); ++it) {
      if (*it == "--tray" || *it == "--history") continue;
      fs::path p = fs::path(*it).is_absolute() ? fs::path(*it) : cwd / *it;
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) {
        out.file = p.lexically_normal();
        break;
      }
    }
  } catch (...) {
    out.file.reset();
  }
  return out;
}

void run_load_sequence(const std::vector<std::string>& argv, Environment& env) {
  startup_clock_start();
  startup_mark("process_start");
  // The standard facilities and the platform layers are linked in: nothing
  // to load, nothing they do at load.
  startup_mark("imports_stdlib");

  set_own_program_path(real_process_path(argv.empty() ? std::string() : argv[0]));
  if (!env.holds("QT_API")) env.set("QT_API", kQtApiValue);
  linux_env_before_qt(env);
  // Set here, while no other thread runs: a change of the environment while
  // another thread reads it can crash that thread.
  env.set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", kWebView2Arguments);
  // Qt has not been touched yet: it finds these variables when it starts.
  startup_mark("import_webview");

  fs::path home = home_dir();
  AppFolders folders = derive_app_folders(identity::data_root(home), home, is_packaged_build());
  set_app_folders(folders);
  startup_mark("dirs_created");

  setup_app_logger(folders.log_file);
  folders.base_dir = get_base_dir();
  set_app_folders(folders);

  vesk_boot::uninstall();
  install_crash_hooks(folders.documents_dir);
  make_data_private(folders);

  resolve_tool_paths();  // and the folder of ffmpeg first on PATH
  startup_mark("binary_paths_resolved");

  std::error_code ec;
  set_startup_arguments(scan_startup_arguments(argv, fs::current_path(ec)));
  // The browser to take cookies from is detected at its first use.
  startup_mark("browser_detection_deferred");
}

fs::path html_path() { return app_folders().base_dir / "ui-react" / "dist" / "index.html"; }

std::optional<fs::path> startup_file_path() {
  std::lock_guard lock(startup_state().mutex);
  return startup_state().args.file;
}

bool startup_history() {
  std::lock_guard lock(startup_state().mutex);
  return startup_state().args.history;
}

std::optional<fs::path> take_startup_file() {
  std::lock_guard lock(startup_state().mutex);
  return std::exchange(startup_state().args.file, std::nullopt);
}

void set_startup_arguments(const StartupArguments& args) {
  std::lock_guard lock(startup_state().mutex);
  startup_state().args = args;
}

}  // namespace vesk
