#pragma once
// The launch sequence: decides what kind of process this is and ends it
// accordingly (login window, tool installer, uninstaller, a second start
// handing over to the running instance, or the main application), and turns
// any failure of the start into a log line, a crash block, a report and a
// message on the console. Every service it calls is a member of
// LaunchServices, so the sequence runs on fakes in tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

using Argv = std::vector<std::string>;

struct LaunchServices {
  // Emulated-GPU rule, applied first, outside the failure path.
  std::function<void()> gpu_rule;

  // "--auth": the login window's entry, given "auth_popup" and the arguments
  // after "--auth"; returns when the window has closed.
  std::function<void(const Argv&)> auth_popup_main;
  // "--setup-bin": the tool installer window, returns when it has closed.
  std::function<void()> start_bin_install;
  // "--uninstall": runs the uninstall with the arguments after the option and
  // gives the exit status.
  std::function<int(const Argv&)> uninstall_route;

  // Single instance.
  std::function<bool()> single_instance_is_first;
  std::function<std::optional<Json>()> running_instance_info;
  std::function<bool(const std::optional<Json>&, const std::string&)> is_other_appimage;
  std::function<bool(const Json& running_version)> ask_close_vesk_gui;
  std::function<bool(const Json& info)> close_running_vesk;
  std::function<std::optional<Argv>(const Json& old_appimage, const std::string& mine, const Json& old_version,
                                    const Json& my_version)>
      replace_old_appimage;
  std::function<Json()> app_version;  // "1.2.3" or null
  // Starts a command in a session of its own and does not wait for it.
  std::function<void(const Argv&)> start_detached;
  std::function<bool()> wait_and_focus_existing_main_window;
  std::function<bool(const std::filesystem::path&)> send_file_to_running_instance;

  // Telemetry.
  std::function<void()> telemetry_start;
  std::function<void(const std::string& type, const std::string& what, const std::string& traceback)> write_crash_log;
  std::function<void()> telemetry_crash_now;

  // Tools of a packaged build: with an incomplete set, the installer runs
  // as a child and this start ends (false) when the set is still incomplete;
  // then the quiet background update.
  std::function<bool()> tool_gate;
  std::function<void()> start_background_tool_update;

  // The web-view processes an earlier instance left behind (Windows; none
  // elsewhere), taken before the window exists so ours cannot be among them,
  // and the background kill of exactly those ids. Either may be left unset.
  std::function<std::vector<std::uint32_t>()> snapshot_webview_pids;
  std::function<void(std::vector<std::uint32_t>)> start_webview_cleanup;
  std::function<void(const std::string&)> startup_mark;

  // The trace line "[...] [MAIN] msg" (throws when it cannot be written).
  std::function<void(const std::string&)> log_main;
  // The application log at level CRITICAL with details.
  std::function<void(const std::string& message, const std::string& details)> log_critical;
  std::function<void(const std::string& message)> log_info;
  std::function<std::filesystem::path()> log_file;

  // The main window until it closes, then the shutdown clean-up.
  std::function<void(bool tray_start)> main;

  // The environment's APPIMAGE (nothing when unset) and the start-up file.
  std::optional<std::string> appimage;
  std::optional<std::filesystem::path> startup_file;

  // Console.
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::function<bool()> stdin_is_terminal;
};

// Runs the sequence on `argv` (argv[0] is the program) and gives the exit
// status of the process.
int run_launch_sequence(const Argv& argv, LaunchServices& services);

// The uninstall consent read on the console: "n" and "no" (any case, blanks
// around) refuse, anything else consents; end of input refuses.
bool read_console_consent(std::istream& in);

}  // namespace vesk
