/*
 * Picks the role of this process from its first argument, runs it to its end and gives the exit
 * status. The special options are settled first and skip the instance check, except the uninstall,
 * which makes its own. A normal start must then pass single_instance and the tool gate before main
 * opens the window. Exceptions that escape these steps end in failure_path, which yields 1; those
 * of the login window are logged on the spot and still yield 0.
 */
#include "app/shell/launch_sequence.h"

#include <algorithm>
#include <exception>
#include <istream>
#include <ostream>
#include <utility>

#include "app/core/ignore_error.h"
#include "app/core/text.h"
#include "app/core/threads.h"

namespace vesk {
namespace {

bool has_arg(const Argv& argv, const std::string& option) {
  // The search starts after argv[0], so the program's own path cannot match; an empty argv gets an
  // empty range, since std::next on its begin would be invalid.
  return std::find(argv.empty() ? argv.end() : std::next(argv.begin()), argv.end(), option) != argv.end();
}

bool first_arg_is(const Argv& argv, const std::string& option) { return argv.size() > 1 && argv[1] == option; }

// {"vesk", "--uninstall", "--purge"} gives {"--purge"}; with two entries or fewer there is nothing
// to copy.
Argv args_after_first(const Argv& argv) {
  if (argv.size() <= 2) return {};
  return Argv(argv.begin() + 2, argv.end());
}

struct Failure {
  std::string type;
  std::string what;
  std::string details() const { return what.empty() ? type : type + ": " + what; }
};

// The failure being handled. C++ unwinds the stack before a handler runs, so
// the failure's type and message stand in for a trace.
Failure current_failure() {
  Failure f{current_exception_type_name(), current_exception_message()};
  if (f.type.empty()) f.type = "unknown";
  return f;
}

// The trace is a diagnostic: a start never stops because it cannot be written.
void log_main_quietly(LaunchServices& s, const std::string& msg) {
  try {
    s.log_main(msg);
  } catch (...) {
    ignore_error("the start trace is a diagnostic: a start never stops because it cannot be written");
  }
}

// "--uninstall": another instance must be closed first.
int uninstall(const Argv& argv, LaunchServices& s) {
  if (!s.single_instance_is_first()) {
    std::optional<Json> info = s.running_instance_info();
    // Either option answers the question in advance: the running instance is closed without
    // reading the console, which a script may not have.
    bool scripted = has_arg(argv, "--keep-data") || has_arg(argv, "--purge");
    bool consent = true;
    if (!scripted) {
      *s.out << "Vesk is open. Close it to continue? [Y/n] " << std::flush;
      consent = read_console_consent(*s.in);
    }
    // Without the instance's info there is nothing to address the close request to, so the
    // uninstall stops with status 1 before anything is removed.
    if (!(consent && info && s.close_running_vesk(*info))) {
      *s.out << "Close Vesk first, then run the uninstall again." << std::endl;
      return 1;
    }
  }
  return s.uninstall_route(args_after_first(argv));
}

// Single-instance decision. Returns an exit status when this process ends here.
std::optional<int> single_instance(LaunchServices& s) {
  bool first_instance = s.single_instance_is_first();
  if (first_instance) return std::nullopt;
  std::optional<Json> info = s.running_instance_info();
  std::string mine = s.appimage.value_or("");
  if (s.is_other_appimage(info, mine)) {
    Json running_version = info ? info->value("version", Json()) : Json();
    if (s.ask_close_vesk_gui(running_version) && info && s.close_running_vesk(*info)) {
      // The old instance is closed by now, so even when no relaunch command comes back, this
      // process carries on as the first one instead of trying to focus a window that is gone.
      first_instance = true;
      std::optional<Argv> relaunch =
          s.replace_old_appimage(info->value("appimage", Json()), mine, running_version, s.app_version());
      if (relaunch) {
        s.start_detached(*relaunch);
        return 0;
      }
    }
  }
  if (first_instance) return std::nullopt;
  if (s.wait_and_focus_existing_main_window()) {
    if (s.startup_file && !s.startup_file->empty()) s.send_file_to_running_instance(*s.startup_file);
    // Status 0: the existing window answered, so handing over counts as a successful start.
    return 0;
  }
  if (s.log_info) s.log_info("The running instance did not answer; starting without the instance lock");
  return std::nullopt;
}

int failure_path(LaunchServices& s, const Failure& f) {
  try {
    s.log_critical("Fatal error, application exiting: " + f.what, f.details());
    s.write_crash_log(f.type, f.what, "");
    s.telemetry_crash_now();
    *s.out << "CRITICAL ERROR: " << f.what << "\n";
    *s.out << "Details logged to: " << s.log_file().string() << "\n";
    *s.out << "Press Enter to exit..." << std::flush;
    // Nobody can answer without a terminal: a desktop start never hangs here.
    if (s.stdin_is_terminal()) {
      std::string line;
      std::getline(*s.in, line);
    } else {
      *s.out << "\n";
    }
    s.out->flush();
  } catch (...) {
    ignore_error("the terminal is gone: the exit status still reports the failed start");
  }
  // A failed start is never reported as a success.
  return 1;
}

}  // namespace

bool read_console_consent(std::istream& in) {
  std::string line;
  // End of input without a line refuses, but an empty line trims to "" and consents, matching the
  // capital Y of the prompt.
  if (!std::getline(in, line)) return false;
  std::string answer = to_lower_ascii(trim(line));
  return answer != "n" && answer != "no";
}

int run_launch_sequence(const Argv& argv, LaunchServices& s) {
  s.gpu_rule();
  try {
    if (first_arg_is(argv, "--auth")) {
      try {
        Argv popup_argv{"auth_popup"};
        Argv rest = args_after_first(argv);
        popup_argv.insert(popup_argv.end(), rest.begin(), rest.end());
        s.auth_popup_main(popup_argv);
      } catch (...) {
        Failure f = current_failure();
        s.log_critical("Auth popup process crashed: " + f.what, f.details());
      }
      return 0;
    }
    if (first_arg_is(argv, "--setup-bin")) {
      s.start_bin_install();
      return 0;
    }
    if (first_arg_is(argv, "--uninstall")) return uninstall(argv, s);

    if (std::optional<int> status = single_instance(s)) return *status;

    s.telemetry_start();

    if (!s.tool_gate()) {
      s.log_info("The external tools are still missing after the installer; the start ends");
      return 0;
    }
    s.start_background_tool_update();

    s.startup_mark("before_zombie_snapshot");
    // Stays empty when the snapshot service is unset, which also skips the cleanup below.
    std::vector<std::uint32_t> zombie_pids;
    if (s.snapshot_webview_pids) zombie_pids = s.snapshot_webview_pids();
    s.startup_mark("after_zombie_snapshot");
    if (!zombie_pids.empty() && s.start_webview_cleanup) {
      s.start_webview_cleanup(std::move(zombie_pids));  // the start does not wait for it
      s.startup_mark("zombie_cleanup_launched_background");
    }

    log_main_quietly(s, "Starting main()...");
    try {
      s.main(has_arg(argv, "--tray"));
    } catch (...) {
      Failure f = current_failure();
      log_main_quietly(s, "CRITICAL ERROR IN MAIN: " + f.what);
      // Rethrown so that failure_path still logs and reports it; with the trace line alone the
      // start would end with 0.
      throw;
    }
    return 0;
  } catch (...) {
    return failure_path(s, current_failure());
  }
}

}  // namespace vesk
