/*
 * Brings up the main window and stays with it until the clean-up has run. One Backend is made
 * first and shared by the page's commands, the window's callbacks, the background threads and the
 * clean-up steps. The Qt application follows, then the page server with its policy, then the
 * window, whose handlers are connected before the GUI loop starts. Failures of side parts such as
 * autostart, Qt permissions or quit signals are logged and the start goes on; other exceptions
 * leave the function and skip the clean-up.
 */
#include "app/shell/main_sequence.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QScreen>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/core/program_path.h"
#include "app/core/threads.h"
#include "app/core/user_settings.h"
#include "app/extension/bridge_registration.h"
#include "app/previews/image_viewer.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/desktop_integration.h"
#include "app/shell/env_fixes.h"
#include "app/shell/frame_state.h"
#include "app/shell/load_sequence.h"
#include "app/shell/main_window.h"
#include "app/shell/page_commands.h"
#include "app/shell/page_security.h"
#include "app/shell/quit_signals.h"
#include "app/shell/single_instance.h"
#include "app/shell/startup_profile.h"
#include "app/shell/tray.h"
#include "app/shell/window_callbacks.h"
#include "app/shell/window_shell.h"
#include "app/telemetry/telemetry_session.h"
#include "app/tools/binaries.h"
#include "app/tools/ytdlp_features.h"
#include "platform/webview/webview_app.h"
#include "platform/windows/webview_cleanup.h"
#include "platform/windows/webview_runtime.h"

namespace vesk {
namespace {

// Packaged builds: bridge registration, first-run "Open with", autostart.
void desktop_steps(Backend& backend) {
  start_detached("bridge registration", [] { install_bridge_linux(); });
  first_run_register_context_menu(backend, settings_file_path());
  try {
    // The system's entry is touched only when it differs from the setting: with both on, or both
    // off, nothing is written.
    bool wanted = read_setting_bool(settings_file_path(), "startWithWindows", true);
    if (wanted != get_autostart_enabled()) set_autostart_enabled(wanted);
  } catch (...) {
    app_log().warning("Cannot bring autostart in line with the settings: " + current_exception_message());
  }
}

// After "shown" on a start hidden in the tray. The window was made off
// screen; it is centred once hidden, so that opening it from the tray brings
// it into view. Without a tray it cannot hide: it comes on screen instead.
void hide_after_tray_start(webview::WebWindow& window) {
  hide_main_window();
  try {
    window.with_native([](QMainWindow* native) {
      if (!native) return;
      // A window not yet tied to a screen falls back to the primary one; with no screen at all it
      // stays where it is.
      QScreen* screen = native->screen() ? native->screen() : QGuiApplication::primaryScreen();
      if (!screen) return;
      QRect area = screen->availableGeometry();
      // On an available area of 1920 x 1040 at (0, 0), QRect::center() is (959, 519); a 1280 x 800
      // window then goes to (319, 119).
      native->move(area.center() - QPoint(native->width() / 2, native->height() / 2));
    });
  } catch (...) {
    app_log().warning("Cannot centre the window started in the tray: " + current_exception_message());
  }
}

// Qt ends the process when it cannot reach a display: say it instead, so the
// start fails like any other failure (logged, recorded, on the console).
void require_display() {
  if (display_configured()) return;
  throw std::runtime_error(
      "no display to show the window on: DISPLAY and WAYLAND_DISPLAY are unset "
      "(QT_QPA_PLATFORM=offscreen runs without one)");
}

}  // namespace

std::string startup_page_query(long long cache_bust, bool has_startup_file, bool history, const std::string& scheme) {
  // With cache_bust 1700000000, a start-up file, history set and "dark", the result is
  // "?v=1700000000&tab=mediainfo&scheme=dark"; with neither file nor history the tab part
  // vanishes. The scheme is inserted without URL escaping, so it must be plain text.
  std::string tab = has_startup_file ? "&tab=mediainfo" : history ? "&tab=history" : "";
  return "?v=" + std::to_string(cache_bust) + tab + "&scheme=" + scheme;
}

ShutdownSteps backend_shutdown_steps(Backend& backend, std::ostream& out) {
  // Only callbacks are filled in here and none is run, so each step reads the backend's state at
  // the moment the clean-up calls it. They refer to `backend` and `out` without owning them: both
  // must outlive the returned steps.
  ShutdownSteps s;
  s.out = &out;
  s.telemetry_end = [] { telemetry_end(app_folders().documents_dir); };
  s.job_proc = [&backend] { return backend.jobs.record().child(); };
  s.child_processes = [&backend](pid_t pid) { return backend.jobs.child_processes(pid); };
  s.stop_login_windows = [&backend] { return backend.auth_process.terminate_all(); };
  s.close_native_player = [&backend] { backend.close_native_player(); };
  s.release_remote_previews = [](const std::string& reason) { image_viewer().release_remote(reason); };
  // Takes the same road as a call from the page, by name and with an empty argument list; its
  // answer is dropped.
  s.stop_video_server = [&backend] { dispatch_command(backend, "stop_video_server", Json::array()); };
  s.tray_remove_icon = [] { tray_remove_icon(); };
  s.cleanup_webview_zombies = [] { windows::cleanup_webview_zombies(); };
  return s;
}

void run_main_window(int& argc, char** argv, bool tray_start) {
  register_toast_aumid();
  trace("Initializing Backend...");
  startup_mark("main_entered");
  // Never freed: command threads and daemon threads may use it until exit.
  auto* backend = new Backend();
  backend_ref = backend;
  wire_native_player(*backend);
  startup_mark("backend_created");

  // Whole seconds since the epoch: a later start gets a different link, so the web engine does not
  // answer it from a copy cached under the old one.
  long long cache_bust =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Only looked at, not taken: take_startup_file() can still hand the file over afterwards.
  std::optional<std::filesystem::path> startup_file = startup_file_path();
  // The desktop's scheme can take a child process (gsettings) to learn: it is
  // asked beside the Qt start, which does not need it, and awaited where the
  // page's link and the window's colour do.
  std::future<std::string> scheme_asked = std::async(std::launch::async, [] { return startup_scheme(); });

  if (windows::warn_if_webview2_missing()) {
    trace("WebView2 missing: exit");
    // The future of std::async waits in its destructor, so this return, like an exception before
    // get() below, still lasts until the scheme has been learnt.
    return;
  }
  trace("Creating window...");
  WindowPosition position = initial_window_position(tray_start);
  auto [work_w, work_h] = work_area_logical();
  auto [width, height] = fit_window_size(kAppFrameW, kAppFrameH, work_w, work_h);
  trace("Window size: " + std::to_string(width) + "x" + std::to_string(height));

  // Has to come before WebViewApp, which starts Qt: afterwards it would be too late to throw in
  // place of Qt's own exit.
  require_display();
  // The web engine's own start-up report is for its developers, not ours.
  QLoggingCategory::setFilterRules("qt.webenginecontext.info=false");
  // Qt keeps referring to argc and argv, so both must stay valid for as long as `app` lives, which
  // is until this function returns.
  webview::WebViewApp app(argc, argv);
  // Waits for the answer if it is not there yet, and rethrows here whatever startup_scheme()
  // threw.
  std::string scheme = scheme_asked.get();
  set_frame_start_scheme(scheme);
  std::string query = startup_page_query(cache_bust, startup_file && !startup_file->empty(), startup_history(), scheme);
  // Before the window exists: its permission answers and desktop identity are
  // taken when it is made.
  try {
    fix_qt_permissions();
  } catch (const std::exception& e) {
    app_log().warning(std::string("permissions Qt non corrigees : ") + e.what());
  }
  if (is_packaged_build()) linux_window_icon();

  // The entry file's folder becomes the root served, which is why the link below needs only the
  // file name and the query.
  webview::PageServer& pages = app.serve(html_path().parent_path(), safe_ui_port());
  // Set before the window is given its link, so that the first answer with the page already
  // carries the policy.
  apply_page_security_policy(pages);
  std::string url = pages.url(html_path().filename().string() + query);
  backend->page_origin = pages.origin();
  MainWindowPlacement placement{width, height, position.x, position.y};
  webview::WebWindow& window = app.create_window(main_window_options(*backend, url, scheme, placement));
  attach_main_window(*backend, window);
  // Asked afresh at each call, so moves and resizes are seen; a closed window gives nothing
  // instead of being measured.
  backend->window_geometry = [&window]() -> std::optional<WindowGeometry> {
    if (window.closed()) return std::nullopt;
    return WindowGeometry{window.x(), window.y(), window.width(), window.height()};
  };
  backend->auth_process.set_program(own_program_path());
  startup_mark("window_object_created");

  // The delay is slept on a separate thread because sleeping here would hold back the GUI loop.
  start_detached("settings push", [backend, &window] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettingsPushDelayMs));
    send_settings_to_frontend(window, std::cout);
  });
  start_file_handoff_server(window);
  start_extension_bridge(*backend, window);
  start_tray();
  set_close_confirmation(
      [backend] { return backend->jobs.record().in_progress(); },
      [&window] {
        // The page decides through veskCloseRequested; while it has not defined that function the
        // script yields true. Only an answer equal to false makes this callback return false.
        return window.evaluate_js("window.veskCloseRequested ? window.veskCloseRequested() : true") != false;
      });
  try {
    window.on_closing([] { return on_closing(); });
  } catch (...) {
    app_log().warning("Cannot install the window's close handler: " + current_exception_message());
  }
  if (is_packaged_build()) desktop_steps(*backend);

  window.on_loaded([&window] { on_webview_loaded(window); });
  set_main_window(&window);
  // These actions are only collected here; ShownHandler receives them together with tray_start and
  // is called when the window reports that it is shown.
  ShownActions actions;
  actions.mark = [](const std::string& label) { startup_mark(label); };
  actions.qt_prepare_invoke = [] { qt_prepare_invoke(); };
  actions.start_update_loop = [backend] { start_detached("update loop", [backend] { backend->auto_update_loop(); }); };
  actions.learn_tool_answers = [] {
    start_detached("tool answers", [] {
      std::this_thread::sleep_for(kToolAnswersDelay);
      ytdlp_accepts_js_runtimes(resolved_binary_path("yt-dlp"));
    });
  };
  actions.start_tray = [] {
    tray::start((app_folders().base_dir / "assets" / "vesk_icon_64.png").string(), kAppWindowTitle, tray_menu_items,
                tray_menu_dispatch, tray_show_window);
  };
  actions.schedule_hide = [&window] {
    // The wait is spent on its own thread, so the action itself returns at once.
    start_detached("tray start hide", [&window] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTrayStartHideDelayMs));
      hide_after_tray_start(window);
    });
  };
  // Held by shared_ptr so that the callback can be copied while its copies still call one and the
  // same handler, with one state.
  auto shown = std::make_shared<ShownHandler>(tray_start, std::move(actions));
  window.on_shown([shown] { (*shown)(); });

  try {
    // From here the first SIGTERM, SIGINT or SIGHUP leads to tray_quit() on a waiting thread,
    // outside the signal handler; a further one ends the process by the signal's default action.
    install_quit_signals([] { tray_quit(); });
  } catch (const std::exception& e) {
    app_log().warning(std::string("Cannot turn quit signals into a clean end: ") + e.what());
  }
  startup_mark("before_webview_start");
  trace("Starting webview loop...");
  app.run();

  // `app` is destroyed only when this function returns, so the clean-up runs while the application
  // object still exists.
  ShutdownSteps steps = backend_shutdown_steps(*backend, std::cout);
  run_shutdown_cleanup(steps);
}

}  // namespace vesk
