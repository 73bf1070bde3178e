// Commands whose feature is not built yet. Each answers its result form with
// "ok" false (or the bare empty value where its result is not a map). A
// feature that lands moves its commands out of this file into its own.
#include "app/core/result.h"
#include "app/shell/backend.h"

namespace vesk {
namespace {
// The command's name is written out by each caller and has to follow a rename by hand;
// "player_open" gives "player_open is not available yet". The view is turned into a string first,
// since a string_view cannot be joined to a literal with +.
Json unavailable(std::string_view command) {
  return error_result(std::string(command) + " is not available yet");
}
}  // namespace

// The parameters here and below stay unnamed because the answer does not depend on them: null, a
// wrong type or a valid value all give the same result, and nothing is checked or started.
Json Backend::probe_video_encoders(const Json&) { return unavailable("probe_video_encoders"); }
Json Backend::get_desktop_shell() { return unavailable("get_desktop_shell"); }
Json Backend::list_gpu_adapters() { return unavailable("list_gpu_adapters"); }
Json Backend::run_gif_conversion(const Json&, const Json&) { return unavailable("run_gif_conversion"); }
Json Backend::run_image_conversion(const Json&, const Json&) { return unavailable("run_image_conversion"); }
// A bare null and not the error form, as in the other two browse methods: a caller has to test for
// null before it looks for "ok" or "error".
Json Backend::browse_input() { return Json(nullptr); }
Json Backend::browse_output(const Json&, const Json&) { return Json(nullptr); }
Json Backend::browse_media_file() { return Json(nullptr); }
Json Backend::list_media_files(const Json&) { return unavailable("list_media_files"); }
Json Backend::get_media_details(const Json&) { return unavailable("get_media_details"); }
Json Backend::image_preview_url(const Json&) { return unavailable("image_preview_url"); }
Json Backend::frame_thumbnail(const Json&) { return unavailable("frame_thumbnail"); }
Json Backend::player_capture_frame() { return unavailable("player_capture_frame"); }
Json Backend::player_pick_color(const Json&, const Json&) { return unavailable("player_pick_color"); }
// This answer frees nothing, but the preview methods of this file register nothing either, so no
// picture is left held through them.
Json Backend::release_image_previews() { return unavailable("release_image_previews"); }
Json Backend::image_preview_remote_url(const Json&) { return unavailable("image_preview_remote_url"); }
Json Backend::park_remote_image_previews() { return unavailable("park_remote_image_previews"); }
Json Backend::release_remote_image_previews() { return unavailable("release_remote_image_previews"); }
Json Backend::generate_contact_sheet(const Json&) { return unavailable("generate_contact_sheet"); }
// The answer is an object, which counts as true in the page's script. A caller must read its "ok"
// and not test the result itself.
Json Backend::player_available() { return unavailable("player_available"); }
Json Backend::player_open(const Json&) { return unavailable("player_open"); }
Json Backend::player_state() { return unavailable("player_state"); }
Json Backend::player_tracks() { return unavailable("player_tracks"); }
Json Backend::player_command(const Json&) { return unavailable("player_command"); }
Json Backend::set_frame_scheme(const Json&) { return unavailable("set_frame_scheme"); }
Json Backend::set_dark_frame(const Json&) { return unavailable("set_dark_frame"); }
Json Backend::player_close() { return unavailable("player_close"); }
Json Backend::player_cancel_open() { return unavailable("player_cancel_open"); }
Json Backend::player_release() { return unavailable("player_release"); }
Json Backend::player_diag(const Json&) { return unavailable("player_diag"); }
Json Backend::player_fullscreen(const Json&) { return unavailable("player_fullscreen"); }
// The message repeats the spelling under which the command is registered, here and in the next
// method; changing it in one place would make the text and the command differ.
Json Backend::player_fullscreen_figer(const Json&) { return unavailable("player_fullscreen_figer"); }
Json Backend::player_fullscreen_degeler(const Json&) { return unavailable("player_fullscreen_degeler"); }
Json Backend::player_switch(const Json&) { return unavailable("player_switch"); }
Json Backend::audio_spectrum(const Json&) { return unavailable("audio_spectrum"); }
Json Backend::audio_waveform(const Json&) { return unavailable("audio_waveform"); }
Json Backend::player_show(const Json&) { return unavailable("player_show"); }
Json Backend::player_move(const Json&) { return unavailable("player_move"); }
Json Backend::player_hide(const Json&) { return unavailable("player_hide"); }
Json Backend::save_contact_sheet_image(const Json&) { return unavailable("save_contact_sheet_image"); }
// The frame method below starts no work, so "ok" false here leaves nothing running.
Json Backend::cancel_contact_sheet_frames() { return unavailable("cancel_contact_sheet_frames"); }
Json Backend::contact_sheet_frames(const Json&) { return unavailable("contact_sheet_frames"); }
Json Backend::register_context_menu() { return unavailable("register_context_menu"); }
Json Backend::unregister_context_menu() { return unavailable("unregister_context_menu"); }
// "ok" false speaks of the command, not of the menu: it does not mean that the menu is
// unregistered.
Json Backend::is_context_menu_registered() { return unavailable("is_context_menu_registered"); }
Json Backend::notify_windows(const Json&, const Json&, const Json&) { return unavailable("notify_windows"); }
// Likewise, the error form leaves the setting unknown and must not be shown as switched off.
Json Backend::get_launch_at_startup() { return unavailable("get_launch_at_startup"); }
Json Backend::set_launch_at_startup(const Json&) { return unavailable("set_launch_at_startup"); }
Json Backend::apply_resize_instant(const Json&) { return unavailable("apply_resize_instant"); }
Json Backend::resize_window(const Json&) { return unavailable("resize_window"); }
// An empty object has neither "ok" nor "error": a caller that walks its entries finds none, and
// one that tests "ok" finds the key absent.
Json Backend::extension_files_available() { return Json::object(); }
Json Backend::show_extension_files(const Json&) { return unavailable("show_extension_files"); }
Json Backend::extension_link_state() { return unavailable("extension_link_state"); }
Json Backend::export_diagnostic_report() { return unavailable("export_diagnostic_report"); }
// A bare false keeps the boolean form that the registered telemetry_count command also answers
// with. An error object in its place would count as true in the page's script.
Json Backend::telemetry_count(const Json&) { return Json(false); }
Json Backend::report_preview() { return unavailable("report_preview"); }
// Takes five values, while the registered send_report command reads seven, among them the email
// and the diagnostics flag. The two parameter lists are separate, so a change to one does not
// reach the other.
Json Backend::send_report(const Json&, const Json&, const Json&, const Json&, const Json&) { return unavailable("send_report"); }
// The error form carries no "version" key, whereas the registered command answers with that key
// even when its value is null.
Json Backend::get_app_version() { return unavailable("get_app_version"); }
Json Backend::get_app_update_state() { return unavailable("get_app_update_state"); }
Json Backend::take_updated_notice() { return unavailable("take_updated_notice"); }
Json Backend::check_app_update() { return unavailable("check_app_update"); }
Json Backend::install_app_update() { return unavailable("install_app_update"); }
Json Backend::open_support_link() { return unavailable("open_support_link"); }
Json Backend::get_update_status() { return unavailable("get_update_status"); }
Json Backend::check_for_updates(const Json&) { return unavailable("check_for_updates"); }
Json Backend::start_video_server(const Json&) { return unavailable("start_video_server"); }
// Refused like the start above, which opens no server, so this pair leaves none running.
Json Backend::stop_video_server() { return unavailable("stop_video_server"); }
Json Backend::probe_input_kinds(const Json&) { return unavailable("probe_input_kinds"); }
Json Backend::generate_thumbnail(const Json&) { return unavailable("generate_thumbnail"); }
Json Backend::get_output_specs(const Json&, const Json&) { return unavailable("get_output_specs"); }
// An empty array can be looped over without a special case; the error form would break a caller
// that expects a list.
Json Backend::extension_browsers() { return Json::array(); }
Json Backend::extension_install(const Json&) { return unavailable("extension_install"); }
}  // namespace vesk
