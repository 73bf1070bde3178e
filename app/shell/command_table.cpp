#include "app/shell/command_table.h"

#include <exception>

#include "app/core/result.h"
#include "app/shell/backend.h"

namespace vesk {

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec>* table = new std::vector<CommandSpec>{
      {"get_last_run_commands", {}, [](Backend& b, const Args&) { return b.get_last_run_commands(); }},
      {"report_frontend_ready", {}, [](Backend& b, const Args&) { return b.report_frontend_ready(); }},
      {"run_ffmpeg", {{"args"}, {"signal_completion", Json(true)}, {"progress_range", Json(Json::array({0, 100}))}, {"cleanup_input_path", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.run_ffmpeg(a[0], a[1], a[2], a[3]); }},
      {"probe_video_encoders", {{"names"}}, [](Backend& b, const Args& a) { return b.probe_video_encoders(a[0]); }},
      {"get_desktop_shell", {}, [](Backend& b, const Args&) { return b.get_desktop_shell(); }},
      {"list_gpu_adapters", {}, [](Backend& b, const Args&) { return b.list_gpu_adapters(); }},
      {"run_ytdlp", {{"args"}, {"signal_completion", Json(true)}, {"progress_range", Json(Json::array({0, 100}))}, {"cookies_txt", Json(nullptr)}, {"gallery_dl_range", Json(nullptr)}, {"confirmed_image_gallery", Json(false)}, {"gallery_expected_count", Json(nullptr)}, {"gallery_images_only", Json(false)}, {"gallery_convert_to_temp", Json(false)}, {"gallery_title", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.run_ytdlp(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]); }},
      {"probe_gallery_post", {{"url"}, {"cookies_txt", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.probe_gallery_post(a[0], a[1]); }},
      {"get_gallery_post_preview", {{"url"}, {"cookies_txt", Json(nullptr)}, {"quoted", Json(false)}}, [](Backend& b, const Args& a) { return b.get_gallery_post_preview(a[0], a[1], a[2]); }},
      {"run_gif_conversion", {{"gif_params"}, {"progress_range", Json(Json::array({0, 100}))}}, [](Backend& b, const Args& a) { return b.run_gif_conversion(a[0], a[1]); }},
      {"run_image_conversion", {{"image_params"}, {"progress_range", Json(Json::array({0, 100}))}}, [](Backend& b, const Args& a) { return b.run_image_conversion(a[0], a[1]); }},
      {"release_frame_video", {{"cle"}}, [](Backend& b, const Args& a) { return b.release_frame_video(a[0]); }},
      {"browse_input", {}, [](Backend& b, const Args&) { return b.browse_input(); }},
      {"browse_output", {{"default_filename", Json(nullptr)}, {"directory", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.browse_output(a[0], a[1]); }},
      {"browse_media_file", {}, [](Backend& b, const Args&) { return b.browse_media_file(); }},
      {"list_media_files", {{"folder_path"}}, [](Backend& b, const Args& a) { return b.list_media_files(a[0]); }},
      {"get_media_details", {{"file_path"}}, [](Backend& b, const Args& a) { return b.get_media_details(a[0]); }},
      {"image_preview_url", {{"file_path"}}, [](Backend& b, const Args& a) { return b.image_preview_url(a[0]); }},
      {"frame_thumbnail", {{"params"}}, [](Backend& b, const Args& a) { return b.frame_thumbnail(a[0]); }},
      {"player_capture_frame", {}, [](Backend& b, const Args&) { return b.player_capture_frame(); }},
      {"player_pick_color", {{"fx"}, {"fy"}}, [](Backend& b, const Args& a) { return b.player_pick_color(a[0], a[1]); }},
      {"release_image_previews", {}, [](Backend& b, const Args&) { return b.release_image_previews(); }},
      {"image_preview_remote_url", {{"url"}}, [](Backend& b, const Args& a) { return b.image_preview_remote_url(a[0]); }},
      {"park_remote_image_previews", {}, [](Backend& b, const Args&) { return b.park_remote_image_previews(); }},
      {"release_remote_image_previews", {}, [](Backend& b, const Args&) { return b.release_remote_image_previews(); }},
      {"generate_contact_sheet", {{"params"}}, [](Backend& b, const Args& a) { return b.generate_contact_sheet(a[0]); }},
      {"list_selection_subtitle_languages", {{"input_path"}}, [](Backend& b, const Args& a) { return b.list_selection_subtitle_languages(a[0]); }},
      {"list_subtitle_tracks", {{"file_path"}}, [](Backend& b, const Args& a) { return b.list_subtitle_tracks(a[0]); }},
      {"player_available", {}, [](Backend& b, const Args&) { return b.player_available(); }},
      {"player_open", {{"params"}}, [](Backend& b, const Args& a) { return b.player_open(a[0]); }},
      {"player_state", {}, [](Backend& b, const Args&) { return b.player_state(); }},
      {"player_tracks", {}, [](Backend& b, const Args&) { return b.player_tracks(); }},
      {"player_command", {{"params"}}, [](Backend& b, const Args& a) { return b.player_command(a[0]); }},
      {"set_frame_scheme", {{"scheme"}}, [](Backend& b, const Args& a) { return b.set_frame_scheme(a[0]); }},
      {"set_dark_frame", {{"on"}}, [](Backend& b, const Args& a) { return b.set_dark_frame(a[0]); }},
      {"player_close", {}, [](Backend& b, const Args&) { return b.player_close(); }},
      {"player_cancel_open", {}, [](Backend& b, const Args&) { return b.player_cancel_open(); }},
      {"player_release", {}, [](Backend& b, const Args&) { return b.player_release(); }},
      {"player_diag", {{"params"}}, [](Backend& b, const Args& a) { return b.player_diag(a[0]); }},
      {"player_fullscreen", {{"params"}}, [](Backend& b, const Args& a) { return b.player_fullscreen(a[0]); }},
      {"player_fullscreen_figer", {{"params", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.player_fullscreen_figer(a[0]); }},
      {"player_fullscreen_degeler", {{"params", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.player_fullscreen_degeler(a[0]); }},
      {"player_switch", {{"params"}}, [](Backend& b, const Args& a) { return b.player_switch(a[0]); }},
      {"audio_spectrum", {{"path"}}, [](Backend& b, const Args& a) { return b.audio_spectrum(a[0]); }},
      {"audio_waveform", {{"params"}}, [](Backend& b, const Args& a) { return b.audio_waveform(a[0]); }},
      {"player_show", {{"params"}}, [](Backend& b, const Args& a) { return b.player_show(a[0]); }},
      {"player_move", {{"params"}}, [](Backend& b, const Args& a) { return b.player_move(a[0]); }},
      {"player_hide", {{"params", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.player_hide(a[0]); }},
      {"save_contact_sheet_image", {{"params"}}, [](Backend& b, const Args& a) { return b.save_contact_sheet_image(a[0]); }},
      {"cancel_contact_sheet_frames", {}, [](Backend& b, const Args&) { return b.cancel_contact_sheet_frames(); }},
      {"contact_sheet_frames", {{"params"}}, [](Backend& b, const Args& a) { return b.contact_sheet_frames(a[0]); }},
      {"get_startup_file", {}, [](Backend& b, const Args&) { return b.get_startup_file(); }},
      {"register_context_menu", {}, [](Backend& b, const Args&) { return b.register_context_menu(); }},
      {"unregister_context_menu", {}, [](Backend& b, const Args&) { return b.unregister_context_menu(); }},
      {"is_context_menu_registered", {}, [](Backend& b, const Args&) { return b.is_context_menu_registered(); }},
      {"delete_file", {{"file_path"}}, [](Backend& b, const Args& a) { return b.delete_file(a[0]); }},
      {"create_directory", {{"dir_path"}}, [](Backend& b, const Args& a) { return b.create_directory(a[0]); }},
      {"count_images_in_folder", {{"folder_path"}}, [](Backend& b, const Args& a) { return b.count_images_in_folder(a[0]); }},
      {"flash_taskbar_icon", {}, [](Backend& b, const Args&) { return b.flash_taskbar_icon(); }},
      {"window_minimize", {}, [](Backend& b, const Args&) { return b.window_minimize(); }},
      {"window_toggle_maximize", {}, [](Backend& b, const Args&) { return b.window_toggle_maximize(); }},
      {"window_close", {}, [](Backend& b, const Args&) { return b.window_close(); }},
      {"window_state", {}, [](Backend& b, const Args&) { return b.window_state(); }},
      {"window_reveal", {}, [](Backend& b, const Args&) { return b.window_reveal(); }},
      {"window_start_move", {}, [](Backend& b, const Args&) { return b.window_start_move(); }},
      {"window_start_resize", {{"edge"}}, [](Backend& b, const Args& a) { return b.window_start_resize(a[0]); }},
      {"notify_windows", {{"title"}, {"message"}, {"target_path", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.notify_windows(a[0], a[1], a[2]); }},
      {"get_launch_at_startup", {}, [](Backend& b, const Args&) { return b.get_launch_at_startup(); }},
      {"set_launch_at_startup", {{"enabled"}}, [](Backend& b, const Args& a) { return b.set_launch_at_startup(a[0]); }},
      {"set_taskbar_progress", {{"progress"}, {"state", Json("normal")}}, [](Backend& b, const Args& a) { return b.set_taskbar_progress(a[0], a[1]); }},
      {"apply_resize_instant", {{"mode"}}, [](Backend& b, const Args& a) { return b.apply_resize_instant(a[0]); }},
      {"resize_window", {{"mode"}}, [](Backend& b, const Args& a) { return b.resize_window(a[0]); }},
      {"cancel_download", {}, [](Backend& b, const Args&) { return b.cancel_download(); }},
      {"pause_download", {}, [](Backend& b, const Args&) { return b.pause_download(); }},
      {"resume_download", {}, [](Backend& b, const Args&) { return b.resume_download(); }},
      {"save_app_settings", {{"settings_json"}}, [](Backend& b, const Args& a) { return b.save_app_settings(a[0]); }},
      {"load_app_settings", {}, [](Backend& b, const Args&) { return b.load_app_settings(); }},
      {"save_settings", {{"settings"}}, [](Backend& b, const Args& a) { return b.save_settings(a[0]); }},
      {"get_settings", {}, [](Backend& b, const Args&) { return b.get_settings(); }},
      {"extension_files_available", {}, [](Backend& b, const Args&) { return b.extension_files_available(); }},
      {"show_extension_files", {{"browser"}}, [](Backend& b, const Args& a) { return b.show_extension_files(a[0]); }},
      {"extension_link_state", {}, [](Backend& b, const Args&) { return b.extension_link_state(); }},
      {"update_binaries", {}, [](Backend& b, const Args&) { return b.update_binaries(); }},
      {"get_ytdlp_version", {}, [](Backend& b, const Args&) { return b.get_ytdlp_version(); }},
      {"update_gallery_dl", {}, [](Backend& b, const Args&) { return b.update_gallery_dl(); }},
      {"export_diagnostic_report", {}, [](Backend& b, const Args&) { return b.export_diagnostic_report(); }},
      {"telemetry_count", {{"key"}}, [](Backend& b, const Args& a) { return b.telemetry_count(a[0]); }},
      {"report_preview", {}, [](Backend& b, const Args&) { return b.report_preview(); }},
      {"send_report", {{"kind"}, {"message"}, {"attach_log", Json(true)}, {"error_code", Json(nullptr)}, {"context", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.send_report(a[0], a[1], a[2], a[3], a[4]); }},
      {"get_app_version", {}, [](Backend& b, const Args&) { return b.get_app_version(); }},
      {"get_app_update_state", {}, [](Backend& b, const Args&) { return b.get_app_update_state(); }},
      {"take_updated_notice", {}, [](Backend& b, const Args&) { return b.take_updated_notice(); }},
      {"check_app_update", {}, [](Backend& b, const Args&) { return b.check_app_update(); }},
      {"install_app_update", {}, [](Backend& b, const Args&) { return b.install_app_update(); }},
      {"open_support_link", {}, [](Backend& b, const Args&) { return b.open_support_link(); }},
      {"get_update_status", {}, [](Backend& b, const Args&) { return b.get_update_status(); }},
      {"check_for_updates", {{"components", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.check_for_updates(a[0]); }},
      {"save_custom_presets", {{"presets_json"}}, [](Backend& b, const Args& a) { return b.save_custom_presets(a[0]); }},
      {"load_custom_presets", {}, [](Backend& b, const Args&) { return b.load_custom_presets(); }},
      {"save_custom_gif_presets", {{"presets_json"}}, [](Backend& b, const Args& a) { return b.save_custom_gif_presets(a[0]); }},
      {"load_custom_gif_presets", {}, [](Backend& b, const Args&) { return b.load_custom_gif_presets(); }},
      {"save_custom_image_presets", {{"presets_json"}}, [](Backend& b, const Args& a) { return b.save_custom_image_presets(a[0]); }},
      {"load_custom_image_presets", {}, [](Backend& b, const Args&) { return b.load_custom_image_presets(); }},
      {"export_presets_dialog", {{"is_gif_mode"}, {"is_image_mode", Json(false)}}, [](Backend& b, const Args& a) { return b.export_presets_dialog(a[0], a[1]); }},
      {"start_video_server", {{"file_path"}}, [](Backend& b, const Args& a) { return b.start_video_server(a[0]); }},
      {"stop_video_server", {}, [](Backend& b, const Args&) { return b.stop_video_server(); }},
      {"cancel_video_info", {}, [](Backend& b, const Args&) { return b.cancel_video_info(); }},
      {"start_video_info_batch", {{"batch_id"}, {"targets"}, {"skip_cookies", Json(false)}}, [](Backend& b, const Args& a) { return b.start_video_info_batch(a[0], a[1], a[2]); }},
      {"open_file", {{"path"}, {"alternates", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.open_file(a[0], a[1]); }},
      {"open_file_location", {{"path"}}, [](Backend& b, const Args& a) { return b.open_file_location(a[0]); }},
      {"start_download", {{"command"}, {"cookies_txt", Json(nullptr)}, {"gallery_dl_range", Json(nullptr)}, {"confirmed_image_gallery", Json(false)}, {"gallery_expected_count", Json(nullptr)}, {"gallery_images_only", Json(false)}}, [](Backend& b, const Args& a) { return b.start_download(a[0], a[1], a[2], a[3], a[4], a[5]); }},
      {"get_playlist_urls", {{"playlist_url"}}, [](Backend& b, const Args& a) { return b.get_playlist_urls(a[0]); }},
      {"get_video_info", {{"url"}, {"skip_cookies", Json(false)}, {"playlist_item_index", Json(nullptr)}, {"cookies_txt", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.get_video_info(a[0], a[1], a[2], a[3]); }},
      {"probe_input_kinds", {{"paths"}}, [](Backend& b, const Args& a) { return b.probe_input_kinds(a[0]); }},
      {"get_local_file_info", {{"file_path"}}, [](Backend& b, const Args& a) { return b.get_local_file_info(a[0]); }},
      {"log_frontend", {{"level"}, {"message"}}, [](Backend& b, const Args& a) { return b.log_frontend(a[0], a[1]); }},
      {"fetch_remote_thumbnail", {{"image_url"}, {"page_url"}}, [](Backend& b, const Args& a) { return b.fetch_remote_thumbnail(a[0], a[1]); }},
      {"generate_thumbnail", {{"file_path"}}, [](Backend& b, const Args& a) { return b.generate_thumbnail(a[0]); }},
      {"get_output_specs", {{"file_path"}, {"input_name", Json(nullptr)}}, [](Backend& b, const Args& a) { return b.get_output_specs(a[0], a[1]); }},
      {"get_history", {}, [](Backend& b, const Args&) { return b.get_history(); }},
      {"add_to_history", {{"item"}}, [](Backend& b, const Args& a) { return b.add_to_history(a[0]); }},
      {"remove_history_item", {{"item_id"}}, [](Backend& b, const Args& a) { return b.remove_history_item(a[0]); }},
      {"clear_history", {}, [](Backend& b, const Args&) { return b.clear_history(); }},
      {"open_auth_window", {{"service"}, {"url"}}, [](Backend& b, const Args& a) { return b.open_auth_window(a[0], a[1]); }},
      {"extension_browsers", {}, [](Backend& b, const Args&) { return b.extension_browsers(); }},
      {"extension_install", {{"key"}}, [](Backend& b, const Args& a) { return b.extension_install(a[0]); }},
      {"check_auth_status", {}, [](Backend& b, const Args&) { return b.check_auth_status(); }},
      {"verify_service_session", {{"service_name"}}, [](Backend& b, const Args& a) { return b.verify_service_session(a[0]); }},
      {"delete_service_cookies", {{"service_name"}}, [](Backend& b, const Args& a) { return b.delete_service_cookies(a[0]); }},
      {"clean_auth_profile", {}, [](Backend& b, const Args&) { return b.clean_auth_profile(); }},  };
  return *table;
}

const CommandSpec* find_command(std::string_view name) {
  if (name.empty() || name.front() == '_') return nullptr;
  for (const auto& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

Json dispatch_command(Backend& backend, std::string_view name, const Json& args) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return error_result("Unknown command: " + std::string(name));
  if (!args.is_null() && !args.is_array()) return error_result("Arguments must be a list");
  Args values = args.is_array() ? args.get<Args>() : Args{};
  if (values.size() > spec->params.size()) {
    return error_result(std::string(name) + " takes " + std::to_string(spec->params.size()) +
                        " arguments but " + std::to_string(values.size()) + " were given");
  }
  for (size_t i = values.size(); i < spec->params.size(); ++i) {
    const auto& param = spec->params[i];
    if (!param.default_value) {
      return error_result(std::string(name) + " is missing the argument '" + param.name + "'");
    }
    values.push_back(*param.default_value);
  }
  try {
    return spec->invoke(backend, values);
  } catch (const std::exception& e) {
    return error_result(e.what());
  } catch (...) {
    return error_result("unknown error");
  }
}

}  // namespace vesk
