#pragma once
// Backend: the one command object of the process. Its public methods are the
// page's commands (the web-view layer calls them through the command table,
// each on a thread of its own); the state the commands share lives here,
// grouped per feature, while the feature code lives with its group.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/file_dialogs.h"
#include "app/core/json.h"
#include "app/core/page_channel.h"
#include "app/tools/update_records.h"
#include "app/core/run_commands.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/login_windows.h"
#include "app/sessions/refused_sessions.h"
#include "app/info/video_info.h"
#include "app/jobs/gallery_preview.h"
#include "app/jobs/download_pipelines.h"
#include "app/jobs/job_engine.h"

namespace vesk {

class Backend {
 public:
  Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // ---- page commands, in the order of the command table ----
  Json get_last_run_commands();
  Json report_frontend_ready();
  Json run_ffmpeg(const Json& args, const Json& signal_completion, const Json& progress_range, const Json& cleanup_input_path);
  Json probe_video_encoders(const Json& names);
  Json get_desktop_shell();
  Json list_gpu_adapters();
  Json run_ytdlp(const Json& args, const Json& signal_completion, const Json& progress_range, const Json& cookies_txt, const Json& gallery_dl_range, const Json& confirmed_image_gallery, const Json& gallery_expected_count, const Json& gallery_images_only, const Json& gallery_convert_to_temp, const Json& gallery_title);
  Json probe_gallery_post(const Json& url, const Json& cookies_txt);
  Json get_gallery_post_preview(const Json& url, const Json& cookies_txt, const Json& quoted);
  Json run_gif_conversion(const Json& gif_params, const Json& progress_range);
  Json run_image_conversion(const Json& image_params, const Json& progress_range);
  Json release_frame_video(const Json& cle);
  Json browse_input();
  Json browse_output(const Json& default_filename, const Json& directory);
  Json browse_media_file();
  Json list_media_files(const Json& folder_path);
  Json get_media_details(const Json& file_path);
  Json image_preview_url(const Json& file_path);
  Json frame_thumbnail(const Json& params);
  Json player_capture_frame();
  Json player_pick_color(const Json& fx, const Json& fy);
  Json release_image_previews();
  Json image_preview_remote_url(const Json& url);
  Json park_remote_image_previews();
  Json release_remote_image_previews();
  Json generate_contact_sheet(const Json& params);
  Json list_selection_subtitle_languages(const Json& input_path);
  Json list_subtitle_tracks(const Json& file_path);
  Json player_available();
  Json player_open(const Json& params);
  Json player_state();
  Json player_tracks();
  Json player_command(const Json& params);
  Json set_frame_scheme(const Json& scheme);
  Json set_dark_frame(const Json& on);
  Json player_close();
  Json player_cancel_open();
  Json player_release();
  Json player_diag(const Json& params);
  Json player_fullscreen(const Json& params);
  Json player_fullscreen_figer(const Json& params);
  Json player_fullscreen_degeler(const Json& params);
  Json player_switch(const Json& params);
  Json audio_spectrum(const Json& path);
  Json audio_waveform(const Json& params);
  Json player_show(const Json& params);
  Json player_move(const Json& params);
  Json player_hide(const Json& params);
  Json save_contact_sheet_image(const Json& params);
  Json cancel_contact_sheet_frames();
  Json contact_sheet_frames(const Json& params);
  Json get_startup_file();
  Json register_context_menu();
  Json unregister_context_menu();
  Json is_context_menu_registered();
  Json delete_file(const Json& file_path);
  Json create_directory(const Json& dir_path);
  Json count_images_in_folder(const Json& folder_path);
  Json flash_taskbar_icon();
  Json window_minimize();
  Json window_toggle_maximize();
  Json window_close();
  Json window_state();
  Json window_reveal();
  Json window_start_move();
  Json window_start_resize(const Json& edge);
  Json notify_windows(const Json& title, const Json& message, const Json& target_path);
  Json get_launch_at_startup();
  Json set_launch_at_startup(const Json& enabled);
  Json set_taskbar_progress(const Json& progress, const Json& state);
  Json apply_resize_instant(const Json& mode);
  Json resize_window(const Json& mode);
  Json cancel_download();
  Json pause_download();
  Json resume_download();
  Json save_app_settings(const Json& settings_json);
  Json load_app_settings();
  Json save_settings(const Json& settings);
  Json get_settings();
  Json extension_files_available();
  Json show_extension_files(const Json& browser);
  Json extension_link_state();
  Json update_binaries();
  Json get_ytdlp_version();
  Json update_gallery_dl();
  Json export_diagnostic_report();
  Json telemetry_count(const Json& key);
  Json report_preview();
  Json send_report(const Json& kind, const Json& message, const Json& attach_log, const Json& error_code, const Json& context);
  Json get_app_version();
  Json get_app_update_state();
  Json take_updated_notice();
  Json check_app_update();
  Json install_app_update();
  Json open_support_link();
  Json get_update_status();
  Json check_for_updates(const Json& components);
  Json save_custom_presets(const Json& presets_json);
  Json load_custom_presets();
  Json save_custom_gif_presets(const Json& presets_json);
  Json load_custom_gif_presets();
  Json save_custom_image_presets(const Json& presets_json);
  Json load_custom_image_presets();
  Json export_presets_dialog(const Json& is_gif_mode, const Json& is_image_mode);
  Json start_video_server(const Json& file_path);
  Json stop_video_server();
  Json cancel_video_info();
  Json start_video_info_batch(const Json& batch_id, const Json& targets, const Json& skip_cookies);
  Json open_file(const Json& path, const Json& alternates);
  Json open_file_location(const Json& path);
  Json start_download(const Json& command, const Json& cookies_txt, const Json& gallery_dl_range, const Json& confirmed_image_gallery, const Json& gallery_expected_count, const Json& gallery_images_only);
  Json get_playlist_urls(const Json& playlist_url);
  Json get_video_info(const Json& url, const Json& skip_cookies, const Json& playlist_item_index, const Json& cookies_txt);
  Json probe_input_kinds(const Json& paths);
  Json get_local_file_info(const Json& file_path);
  Json log_frontend(const Json& level, const Json& message);
  Json fetch_remote_thumbnail(const Json& image_url, const Json& page_url);
  Json generate_thumbnail(const Json& file_path);
  Json get_output_specs(const Json& file_path, const Json& input_name);
  Json get_history();
  Json add_to_history(const Json& item);
  Json remove_history_item(const Json& item_id);
  Json clear_history();
  Json open_auth_window(const Json& service, const Json& url);
  Json extension_browsers();
  Json extension_install(const Json& key);
  Json check_auth_status();
  Json verify_service_session(const Json& service_name);
  Json delete_service_cookies(const Json& service_name);
  Json clean_auth_profile();
  // ---- channel into the page ----
  // Pushes "window.reactCallbacks?.<name>(args...)"; never throws.
  void _call_react_callback(std::string_view name, const std::vector<Json>& args = {}) {
    page.call_react_callback(name, args);
  }

  // The main window, once attached (events before that are dropped).
  PageEvents page;
  // The main window's file dialogs, attached with the window.
  std::atomic<FileDialogs*> file_dialogs{nullptr};

  // Window size the resize modes start from; main() sets 1280x800.
  std::atomic<int> base_width{1140};
  std::atomic<int> base_height{788};

  // ---- last command lines run (user data) ----
  // Every process a job starts is recorded right after its start; the page
  // reads the list with get_last_run_commands.
  RunCommands _run_commands;
  void _record_run_command(const std::vector<std::string>& argv) noexcept { _run_commands.record(argv); }
  std::filesystem::path _get_history_file_path() const;

  // ---- external tools (app/tools): what the self-update asks before and after tool updates ----
  // Time of each self-updating tool's last successful update check.
  std::vector<std::pair<std::string, std::optional<LocalDateTime>>> _update_last_checks();
  // True while a job or any tool process of the application runs.
  bool _update_job_running();
  std::optional<std::string> _read_gallery_dl_version(const std::optional<std::filesystem::path>& gdl_path = std::nullopt);

  // ---- browser sessions ----
  // Every login window started ("--auth"); the shutdown ends those still
  // open with auth_process.terminate_all().
  LoginWindows auth_process;
  // The services seen refusing a session since start-up.
  RefusedSessions _session_invalid_services;
  // A refusal met with the credential `auth_source` (and the snapshot jar it
  // sent): remembered, and a refused snapshot is revoked.
  void _mark_session_invalid(std::optional<std::string_view> service_name,
                             std::string_view auth_source = AUTH_SOURCE_NONE,
                             std::optional<std::string_view> cookies_txt = std::nullopt) {
    _session_invalid_services.mark_invalid(service_name, auth_source, cookies_txt);
  }
  // Position and size of the main window; set by main once the window exists.
  std::function<std::optional<WindowGeometry>()> _window_geometry;
  // Whether the browser extension reported an older build than expected; set
  // by the extension's lifecycle (false until then).
  std::function<bool()> _extension_build_outdated;
  // ---- job engine ----
  // The one running job's state (proc, events, final code, flags), its
  // launcher, log and completion events.
  jobs::JobEngine jobs{page, [this](const std::vector<std::string>& argv) { _record_run_command(argv); }};

  // ---- gallery posts ----
  // Probe runs shared by identical requests (the gallery previews and the
  // link information): one tool run at a time per command line and cookies,
  // a successful result reused for ten minutes (_run_memo, _run_inflight).
  jobs::CoalescedRuns _probe_runs;
  // The gallery post previews; a login wall goes to the job log and marks
  // the service's session refused.
  jobs::GalleryPreviews _gallery_previews{
      _probe_runs, [this](std::string_view line) { jobs._js_append_log(line); },
      [this](std::optional<std::string_view> service, std::string_view auth_source,
             std::optional<std::string_view> cookies_txt) { _mark_session_invalid(service, auth_source, cookies_txt); }};
  // ---- download pipelines ----
  // The download command's runs and pipelines; their conversion phases and
  // the local probe go through this object's commands.
  jobs::DownloadPipelines downloads{jobs, _download_phases()};
  jobs::PipelinePhases _download_phases();

  // ---- start-up and shutdown ----
  // The periodic update checks, on a daemon thread from the first show.
  void _auto_update_loop();
  // Destroys the video layer and closes the playback engine (shutdown).
  void _fermer_lecteur_natif();

  // ---- online media information ----
  // Link information, batches, their cancel and remote thumbnails: the
  // running yt-dlp processes with the cancel generation (`_info_procs`,
  // `_info_cancel_gen`); identical metadata tries share _probe_runs.
  VideoInfo video_info{page, _probe_runs, _video_info_neighbours()};
  // The gallery preview, the job log and the cookie sources it calls.
  VideoInfoNeighbours _video_info_neighbours();
};

// The instance created by main(); code that runs outside a command (tray
// actions, timers) reaches the command object through it.
extern std::atomic<Backend*> _BACKEND_REF;

}  // namespace vesk
