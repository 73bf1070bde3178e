/*
 * Holds the names the page may call and gathers the features that answer them. The two halves meet
 * in the command table: page_command_list() gives the order and the answer of a name without a
 * feature, and add_feature_commands() lets each feature put its rows into one registry. A new
 * command therefore needs its name in the list as well as a row from a feature.
 */
#include "app/shell/page_commands.h"

namespace vesk {

// The list is built on the first call, which C++ guards against several threads arriving together,
// and later calls return the same vector. A row with a name alone, such as run_ffmpeg, answers
// with the error until a feature adds it. A row with a second value answers that value instead:
// null for browse_input, an empty object for extension_files_available, an empty array for
// extension_browsers. Those values let the page read the answer as "nothing" without handling an
// error.
const std::vector<PageCommand>& page_command_list() {
  // The page's order. Until a feature adds it, a command answers the error
  // "<name> is not available yet", or the bare value given here.
  // Never freed, like the table built from it.
  static const std::vector<PageCommand>* list = new std::vector<PageCommand>{
      {"get_last_run_commands"},
      {"report_frontend_ready"},
      {"run_ffmpeg"},
      {"probe_video_encoders"},
      {"get_desktop_shell"},
      {"list_gpu_adapters"},
      {"run_ytdlp"},
      {"probe_gallery_post"},
      {"get_gallery_post_preview"},
      {"run_gif_conversion"},
      {"run_image_conversion"},
      {"release_frame_video"},
      {"browse_input", Json(nullptr)},
      {"browse_output", Json(nullptr)},
      {"browse_media_file", Json(nullptr)},
      {"list_media_files"},
      {"get_media_details"},
      {"image_preview_url"},
      {"frame_thumbnail"},
      {"player_capture_frame"},
      {"player_pick_color"},
      {"release_image_previews"},
      {"image_preview_remote_url"},
      {"park_remote_image_previews"},
      {"release_remote_image_previews"},
      {"generate_contact_sheet"},
      {"list_selection_subtitle_languages"},
      {"list_subtitle_tracks"},
      {"player_available"},
      {"player_open"},
      {"player_state"},
      {"player_tracks"},
      {"player_command"},
      {"set_frame_scheme"},
      {"set_dark_frame"},
      {"player_close"},
      {"player_cancel_open"},
      {"player_release"},
      {"player_diag"},
      {"player_fullscreen"},
      {"player_fullscreen_figer"},
      {"player_fullscreen_degeler"},
      {"player_switch"},
      {"audio_spectrum"},
      {"audio_waveform"},
      {"player_show"},
      {"player_move"},
      {"player_hide"},
      {"save_contact_sheet_image"},
      {"cancel_contact_sheet_frames"},
      {"contact_sheet_frames"},
      {"get_startup_file"},
      {"register_context_menu"},
      {"unregister_context_menu"},
      {"is_context_menu_registered"},
      {"delete_file"},
      {"create_directory"},
      {"count_images_in_folder"},
      {"flash_taskbar_icon"},
      {"window_minimize"},
      {"window_toggle_maximize"},
      {"window_close"},
      {"window_state"},
      {"window_reveal"},
      {"window_start_move"},
      {"window_start_resize"},
      {"notify_windows"},
      {"get_launch_at_startup"},
      {"set_launch_at_startup"},
      {"set_taskbar_progress"},
      {"apply_resize_instant"},
      {"resize_window"},
      {"cancel_download"},
      {"pause_download"},
      {"resume_download"},
      {"save_app_settings"},
      {"load_app_settings"},
      {"save_settings"},
      {"get_settings"},
      {"extension_files_available", Json::object()},
      {"show_extension_files"},
      {"extension_link_state"},
      {"update_binaries"},
      {"get_ytdlp_version"},
      {"update_gallery_dl"},
      {"get_gallery_dl_version"},
      {"export_diagnostic_report"},
      {"telemetry_count"},
      {"report_preview"},
      {"send_report"},
      {"get_app_version"},
      {"get_app_update_state"},
      {"take_updated_notice"},
      {"check_app_update"},
      {"install_app_update"},
      {"open_support_link"},
      {"get_update_status"},
      {"check_for_updates"},
      {"save_custom_presets"},
      {"load_custom_presets"},
      {"save_custom_gif_presets"},
      {"load_custom_gif_presets"},
      {"save_custom_image_presets"},
      {"load_custom_image_presets"},
      {"export_presets_dialog"},
      {"start_video_server"},
      {"stop_video_server"},
      {"cancel_video_info"},
      {"start_video_info_batch"},
      {"open_file"},
      {"open_file_location"},
      {"start_download"},
      {"get_playlist_urls"},
      {"get_video_info"},
      {"probe_input_kinds"},
      {"get_local_file_info"},
      {"log_frontend"},
      {"fetch_remote_thumbnail"},
      {"generate_thumbnail"},
      {"get_output_specs"},
      {"get_history"},
      {"add_to_history"},
      {"remove_history_item"},
      {"clear_history"},
      {"open_auth_window"},
      {"extension_browsers", Json::array()},
      {"extension_install"},
      {"check_auth_status"},
      {"verify_service_session"},
      {"delete_service_cookies"},
      {"clean_auth_profile"},
  };
  // The vector has no destructor run at exit, so a thread still answering a command at that moment
  // can go on reading it, and references handed out earlier stay valid.
  return *list;
}

// Each call passes the same registry on, so the rows of all these features end up together. A
// feature whose call is left out here still compiles, but its names fall back to the answers of
// page_command_list(). The sequence below goes by feature; the order the page sees comes from the
// list.
void add_feature_commands(CommandRegistry& registry) {
  add_page_commands(registry);
  add_user_data_commands(registry);
  add_download_commands(registry);
  add_gif_commands(registry);
  add_gallery_commands(registry);
  add_image_commands(registry);
  add_job_commands(registry);
  add_media_stream_commands(registry);
  add_media_info_commands(registry);
  add_session_commands(registry);
  add_startup_commands(registry);
  add_tool_commands(registry);
  add_update_commands(registry);
  add_extension_commands(registry);
  add_video_info_commands(registry);
  add_window_commands(registry);
  add_player_commands(registry);
  add_encoder_commands(registry);
  add_contact_sheet_commands(registry);
  add_telemetry_commands(registry);
  add_desktop_commands(registry);
  add_preview_commands(registry);
  // The header's other functions take the Backend and not the registry, so they have no place
  // here: start_extension_bridge(), for one, is called by run_main_window() once the window
  // exists.
  add_player_frame_commands(registry);
}

}  // namespace vesk
