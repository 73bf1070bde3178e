/*
 * Binds the members of LaunchServices to the application's real functions, mostly through thin
 * lambdas that do nothing until the sequence calls them. Folders are therefore looked up at call
 * time, whereas APPIMAGE and the start-up file are read once, while the services are built.
 * run_load_sequence has to come before that, since it sets the folders and records the start-up
 * arguments; otherwise the start-up file would be empty.
 */
#include "app/shell/launch_wiring.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "app/auth_popup.h"
#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/program_path.h"
#include "app/shell/close_question.h"
#include "app/shell/desktop_integration.h"
#include "app/shell/gpu_rule.h"
#include "app/shell/load_sequence.h"
#include "app/shell/main_sequence.h"
#include "app/shell/setup_window.h"
#include "app/shell/single_instance.h"
#include "app/shell/startup_profile.h"
#include "app/telemetry/crash_log.h"
#include "app/telemetry/telemetry_session.h"
#include "app/tools/startup_tools.h"
#include "platform/process.h"
#include "platform/windows/webview_cleanup.h"

namespace pp = vesk::process;

namespace vesk {

LaunchServices application_launch_services(int& argc, char** argv) {
  LaunchServices s;
  s.gpu_rule = [] { software_rendering_on_virtual_gpu(); };

  s.auth_popup_main = [](const Argv& popup_argv) { auth_popup::main(popup_argv); };
  // argc is captured by reference: Qt's application object takes an int& that must stay valid for
  // its whole life, so a copy inside the lambda would not do.
  s.start_bin_install = [&argc, argv] { start_bin_install(argc, argv); };
  s.uninstall_route = [](const Argv& args) { return uninstall_route(args); };

  s.single_instance_is_first = [] { return single_instance_is_first(); };
  s.running_instance_info = [] { return running_instance_info(); };
  s.is_other_appimage = [](const std::optional<Json>& info, const std::string& mine) {
    return is_other_appimage(info, mine);
  };
  s.ask_close_vesk_gui = [](const Json& version) { return ask_close_vesk_gui(version); };
  s.close_running_vesk = [](const Json& info) { return close_running_vesk(info); };
  s.replace_old_appimage = [](const Json& old, const std::string& mine, const Json& old_v, const Json& my_v) {
    return replace_old_appimage(old, mine, old_v, my_v);
  };
  s.app_version = [] {
    // A missing version becomes a null Json, the form the sequence passes on to
    // replace_old_appimage.
    auto v = app_version();
    return v ? Json(*v) : Json();
  };
  s.start_detached = [](const Argv& command) {
    pp::SpawnOptions o;
    o.argv = command;
    o.stdout_mode = pp::Output::Inherit;
    o.stderr_mode = pp::Output::Inherit;
    // A session of its own keeps the new program clear of signals sent to this one's terminal
    // session, as this process exits right after the spawn.
    o.new_session = true;
    o.outlives_app = true;
    pp::ChildProcess::spawn(o)->detach();
  };
  s.wait_and_focus_existing_main_window = [] { return wait_and_focus_existing_main_window(); };
  s.send_file_to_running_instance = [](const std::filesystem::path& file) {
    // A failed hand-over only leaves a warning: the result is true either way, and the sequence
    // ends with 0 without reading it.
    if (!send_file_to_running_instance(file))
      app_log().warning("The start-up file could not be handed to the running instance: " + file.string());
    return true;
  };

  s.telemetry_start = [] { telemetry_start(app_folders().documents_dir, home_dir().string()); };
  s.write_crash_log = [](const std::string& type, const std::string& what, const std::string& traceback) {
    write_crash_log(app_folders().documents_dir, type, what, traceback);
  };
  s.telemetry_crash_now = [] { telemetry_crash_now(app_folders().documents_dir, home_dir().string()); };

  // In an AppImage the installer runs from the AppImage itself.
  s.tool_gate = [] { return run_tool_gate(launch_argv().front()); };
  s.start_background_tool_update = [] { start_background_tool_update(); };

  s.snapshot_webview_pids = [] {
    std::string exe = own_program_path().filename().string();
    // The runtime names a program's default data folder after the program.
    return windows::snapshot_webview_pids(exe, exe + ".WebView2");
  };
  s.start_webview_cleanup = [](std::vector<std::uint32_t> pids) {
    windows::start_background_cleanup(std::move(pids), own_program_path().filename().string(), startup_log_file());
  };
  s.startup_mark = [](const std::string& label) { startup_mark(label); };
  s.log_main = [](const std::string& msg) { log_main(msg); };
  s.log_critical = [](const std::string& msg, const std::string& details) { app_log().critical(msg, details); };
  s.log_info = [](const std::string& msg) { app_log().info(msg); };
  s.log_file = [] { return app_folders().log_file; };

  s.main = [&argc, argv](bool tray_start) { run_main_window(argc, argv, tray_start); };

  // An empty APPIMAGE counts as unset; the sequence then passes an empty string as its own
  // AppImage.
  std::string appimage = env_or_empty("APPIMAGE");
  if (!appimage.empty()) s.appimage = appimage;
  // This is a copy: a later take_startup_file clears the shared state but not this value.
  s.startup_file = startup_file_path();
  s.in = &std::cin;
  s.out = &std::cout;
  // isatty gives 0 for a pipe, a file or a closed descriptor, so the failure message then does not
  // wait for Enter.
  s.stdin_is_terminal = [] { return ::isatty(STDIN_FILENO) == 1; };
  return s;
}

}  // namespace vesk
