#pragma once
// Backend: the one command object of the process. It holds the state the
// page's commands share, one member per feature, and the few services other
// code calls; the commands themselves are rows of the command table
// (command_table.h), added by each feature in app/shell/backend_<feature>.cpp
// and run each on a thread of its own. The feature code lives with its group.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/file_dialogs.h"
#include "app/core/folders.h"
#include "app/core/json.h"
#include "app/core/page_channel.h"
#include "app/core/run_commands.h"
#include "app/info/online/video_info.h"
#include "app/jobs/engine/job_engine.h"
#include "app/jobs/gallery/gallery_preview.h"
#include "app/jobs/pipelines/download_pipelines.h"
#include "app/player/native_player.h"
#include "app/previews/contact_sheet_pool.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/login_windows.h"
#include "app/sessions/refused_sessions.h"
#include "app/telemetry/crash_log.h"
#include "app/tools/update_records.h"
#include "app/update/app_update_state.h"

namespace vesk {

// The main window's Qt window, read on the GUI thread (null while there is none).
std::function<QMainWindow*()> main_qt_window();
// The player border in the window frame's record.
player::BorderRecord player_border_record();
class Backend;
// Connects the player to the account settings and the release of kept engines.
void wire_native_player(Backend& backend);

class Backend {
 public:
  Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // ---- channel into the page ----
  // Pushes "window.reactCallbacks?.<name>(args...)"; never throws.
  void call_react_callback(std::string_view name, const std::vector<Json>& args = {}) {
    page.call_react_callback(name, args);
  }

  // The main window, once attached (events before that are dropped).
  PageEvents page;
  // The main window's file dialogs, attached with the window.
  std::atomic<FileDialogs*> file_dialogs{nullptr};
  // The page's own origin ("http://127.0.0.1:<ui port>"), the one origin the
  // loopback media servers grant cross-origin reads; set once before the
  // window opens.
  std::string page_origin;

  // Window size the resize modes start from; main() sets 1280x800.
  std::atomic<int> base_width{1140};
  std::atomic<int> base_height{788};

  // ---- last command lines run (user data) ----
  // Every process a job starts is recorded right after its start; the page
  // reads the list with get_last_run_commands.
  RunCommands run_commands;
  void record_run_command(const std::vector<std::string>& argv) noexcept { run_commands.record(argv); }
  std::filesystem::path get_history_file_path() const;

  // ---- external tools (app/tools): what the self-update asks before and after tool updates ----
  // Time of each self-updating tool's last successful update check.
  std::vector<std::pair<std::string, std::optional<LocalDateTime>>> tool_update_last_checks();
  // True while a job or any tool process of the application runs.
  bool tool_update_job_running();
  std::optional<std::string> gallery_dl_version(const std::optional<std::filesystem::path>& gdl_path = std::nullopt);

  // ---- browser sessions ----
  // Every login window started ("--auth"); the shutdown ends those still
  // open with auth_process.terminate_all().
  LoginWindows auth_process;
  // The services seen refusing a session since start-up.
  RefusedSessions session_invalid_services;
  // A refusal met with the credential `auth_source` (and the snapshot jar it
  // sent): remembered, and a refused snapshot is revoked.
  void mark_session_invalid(std::optional<std::string_view> service_name,
                            std::string_view auth_source = kAuthSourceNone,
                            std::optional<std::string_view> cookies_txt = std::nullopt) {
    session_invalid_services.mark_invalid(service_name, auth_source, cookies_txt);
  }
  // Position and size of the main window; set by main once the window exists.
  std::function<std::optional<WindowGeometry>()> window_geometry;
  // Whether the browser extension reported an older build than expected; set
  // by the extension's lifecycle (false until then).
  std::function<bool()> extension_build_outdated;
  // ---- job engine ----
  // The one running job's state (proc, events, final code, flags), its
  // launcher, log and completion events.
  jobs::JobEngine jobs{page, [this](const std::vector<std::string>& argv) { record_run_command(argv); }};

  // ---- gallery posts ----
  // Probe runs shared by identical requests (the gallery previews and the
  // link information): one tool run at a time per command line and cookies,
  // a successful result reused for ten minutes (run_memo_, run_inflight_).
  CoalescedRuns probe_runs;
  // The gallery post previews; a login wall goes to the job log and marks
  // the service's session refused.
  jobs::GalleryPreviews gallery_previews{
      probe_runs, [this](std::string_view line) { jobs.js_append_log(line); },
      [this](std::optional<std::string_view> service, std::string_view auth_source,
             std::optional<std::string_view> cookies_txt) { mark_session_invalid(service, auth_source, cookies_txt); }};
  // ---- download pipelines ----
  // The download command's runs and pipelines; their conversion phases and
  // the local probe go through this object's commands.
  jobs::DownloadPipelines downloads{jobs, download_phases()};
  jobs::PipelinePhases download_phases();

  // ---- self-update (app/update, backend_update.cpp) ----
  // The application's update record; `current` of its snapshots is the
  // VERSION of the program folder (the one the load sequence recorded).
  AppUpdateState app_update{[] {
    std::filesystem::path base = app_folders().base_dir;
    return app_version(base.empty() ? std::nullopt : std::optional(base));
  }};
  // One pass of the application's self-update on this thread; each change
  // is pushed to the page as onAppUpdate. Returns the pass's result.
  std::string run_app_update_check(bool download = true);
  // Set while the tools' update check runs (page command or loop).
  std::atomic<bool> tool_updates_running{false};
  // What install_app_update does once the new AppImage is in place: start
  // the relaunch command (detached, in a session of its own) and quit 1.5 s
  // later through the tray's quit. Tests replace both.
  std::function<void(const std::vector<std::string>& argv)> start_relaunch;
  std::function<void()> quit_after_install;

  // ---- start-up and shutdown ----
  // The periodic update checks, on a daemon thread from the first show
  // (seconds: the pause before the first tools pass, between passes, and
  // after a tools pass refused as busy). Ends after a "disabled" tools pass.
  void auto_update_loop(double first_delay = 20, double period = 3600, double busy_retry = 60);
  // One application pass of the loop ("disabled", "recent" or the check's
  // result; the download follows the autoUpdateApp setting) and one tools
  // pass ("disabled", "recent", "busy", "failed", "updated" or "checked").
  std::string auto_check_app_update();
  std::string auto_check_updates();
  // Closes the playback engine, then destroys the video layer (shutdown).
  void close_native_player();

  // ---- native player ----
  // The engine shown in the page's hole and the video layer under the page.
  player::NativePlayer native_player{main_qt_window(), page, player_border_record()};

  // ---- online media information ----
  // Link information, batches, their cancel and remote thumbnails: the
  // running yt-dlp processes with the cancel generation (`info_procs_`,
  // `info_cancel_gen_`); identical metadata tries share probe_runs.
  VideoInfo video_info{page, probe_runs, video_info_neighbours()};

  // The cancel of the contact sheets being built.
  ContactSheetRuns contact_sheets;
  // The gallery preview, the job log and the cookie sources it calls.
  VideoInfoNeighbours video_info_neighbours();
};

// The GIF conversion of a pipeline's second phase, inside the pipeline's
// job (backend_gif.cpp).
Json run_gif_phase(Backend& b, const Json& params, jobs::ProgressRange range);
// The image conversion of a pipeline's second phase (backend_image.cpp).
Json run_image_phase(Backend& b, const Json& params, jobs::ProgressRange range,
                     const std::optional<std::string>& cleanup_temp_dir);

// The instance created by main(); code that runs outside a command (tray
// actions, timers) reaches the command object through it.
extern std::atomic<Backend*> backend_ref;

}  // namespace vesk
