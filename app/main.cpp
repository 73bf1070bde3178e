// vesk: the application's entry point. The crash guard goes first; then the
// load sequence prepares the process and the launch sequence decides what
// this process is (main window, login window, tool installer, uninstaller,
// or a second start handing over to the first) and runs it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/core/heap_settings.h"
#include "app/shell/launch_wiring.h"
#include "app/shell/load_sequence.h"
#include "app/vesk_boot.h"

namespace {

// An exception that no code handled ends the process with status 1, after
// the crash guard (during the load) or the crash hooks (later) recorded it.
// Installed before main() so that the guard, installed first thing in main,
// hands over to it.
[[noreturn]] void exit_after_unhandled_failure() noexcept {
  try {
    std::cerr << vesk::vesk_boot::format_uncaught_exception() << std::flush;
  } catch (...) {
    // stderr itself failed: the exit status still tells.
  }
  std::fflush(nullptr);
  std::_Exit(1);
}

[[maybe_unused]] const bool kUnhandledFailureExitsWithOne = (std::set_terminate(exit_after_unhandled_failure), true);

}  // namespace

int main(int argc, char** argv) {
  vesk::vesk_boot::install();
  vesk::return_large_blocks_to_the_system();
  std::vector<std::string> args(argv, argv + argc);
  vesk::run_load_sequence(args);
  vesk::LaunchServices services = vesk::application_launch_services(argc, argv);
  int status = vesk::run_launch_sequence(args, services);
  // The crash guard is closed by the telemetry's end of a clean exit only:
  // any other way out keeps this process's fault file for the next start.
  // Daemon threads (servers, timers) are neither stopped nor awaited.
  std::fflush(nullptr);
  std::_Exit(status);
}
