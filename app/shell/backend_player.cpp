// The native player's commands: availability, opening a file or a link,
// showing it in the page's hole, its state, tracks and gestures, closing,
// cancelling and releasing the kept engines.
#include <QMainWindow>
#include <algorithm>

#include "app/extension/message_validation.h"
#include "app/player/player_diagnostics.h"
#include "app/previews/image_viewer.h"
#include "app/sessions/player_release.h"
#include "app/shell/backend.h"
#include "app/shell/frame_state.h"
#include "app/shell/page_commands.h"
#include "app/shell/window_shell.h"
#include "platform/webview/web_window.h"

namespace vesk {

std::function<QMainWindow*()> main_qt_window() {
  return [] {
    webview::WebWindow* window = main_window();
    return window && !window->closed() ? window->native() : nullptr;
  };
}

player::BorderRecord player_border_record() {
  return {[] { return frame_state().player_border; }, [](std::optional<int> colour) { set_player_border(colour); }};
}

void Backend::close_native_player() { native_player.shutdown(); }

void wire_native_player(Backend& backend) {
  backend.native_player.neighbours.listed = [](const std::string& service) {
    const auto& services = extension_auth_services();
    return std::any_of(services.begin(), services.end(), [&](const auto& s) { return s.first == service; });
  };
  // An account change or a hide to the tray frees the engines kept for a quick return.
  // A release of everything (the tray, an account change of no one service) also
  // drops the post pictures held in memory; they were fetched without cookies, so
  // a change of one service's account leaves them.
  set_player_release_hook([&backend](std::string_view motif, const std::optional<std::string>& service) {
    if (!service) image_viewer().release_remote(std::string(motif));
    backend.native_player.release_kept_engines(std::string(motif), service);
  });
}

void add_player_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"player_available", {}, [](Backend& b, const CommandArgs&) { return b.native_player.available(); }});
  registry.add({"player_open", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs& a) {
                  return b.native_player.open(a.any("params"));
                }});
  registry.add({"player_state", {}, [](Backend& b, const CommandArgs&) { return b.native_player.state(); }});
  registry.add({"player_tracks", {}, [](Backend& b, const CommandArgs&) { return b.native_player.tracks(); }});
  registry.add({"player_command", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs& a) {
                  return b.native_player.command(a.any("params"));
                }});
  registry.add({"player_close", {}, [](Backend& b, const CommandArgs&) { return b.native_player.close(); }});
  registry.add(
      {"player_cancel_open", {}, [](Backend& b, const CommandArgs&) { return b.native_player.cancel_open(); }});
  registry.add({"player_release", {}, [](Backend& b, const CommandArgs&) { return b.native_player.release(); }});
  registry.add({"player_show", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs& a) {
                  return b.native_player.show(a.any("params"));
                }});
  registry.add({"player_move", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs& a) {
                  return b.native_player.move(a.any("params"));
                }});
  registry.add({"player_hide", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs& a) {
                  return b.native_player.hide(a.any("params"));
                }});
  registry.add({"player_switch", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs& a) {
                  return b.native_player.switch_video(a.any("params"));
                }});
  registry.add({"player_fullscreen_figer", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs&) {
                  return b.native_player.freeze_for_full_screen();
                }});
  registry.add({"player_fullscreen", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs& a) {
                  return b.native_player.full_screen(a.any("params"));
                }});
  registry.add({"player_fullscreen_degeler", {{"params", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs&) {
                  return b.native_player.unfreeze_after_full_screen();
                }});
  registry.add({"player_diag", {{"params", Any, Json(nullptr)}}, [](Backend&, const CommandArgs& a) {
                  player::write_page_diagnostics(a.any("params"));
                  return Json{{"ok", true}};
                }});
}

}  // namespace vesk
