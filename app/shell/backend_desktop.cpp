// Page commands of the desktop integration: start with the session, "Open
// with", notifications, the frame's colours and the resize modes.
#include <QMainWindow>
#include <QPalette>

#include "app/core/folders.h"
#include "app/core/json_store.h"
#include "app/core/threads.h"
#include "app/core/user_settings.h"
#include "app/shell/desktop_integration.h"
#include "app/shell/frame_state.h"
#include "app/shell/main_window.h"
#include "app/shell/page_commands.h"
#include "app/shell/window_shell.h"
#include "platform/desktop.h"
#include "platform/webview/web_window.h"

namespace vesk {
namespace {

Json ok() { return Json{{"ok", true}}; }

Json error_of(const std::exception& e) { return Json{{"ok", false}, {"error", e.what()}}; }

// Stores startWithWindows in the page's settings as they are on disk (no
// filled-in defaults), so the next start keeps the entry as the user chose.
void store_start_with_session(bool enabled) {
  Json settings = read_json_file_safe(settings_file_path(), Json::object());
  if (!settings.is_object()) settings = Json::object();
  settings["startWithWindows"] = enabled;
  save_settings(settings_file_path(), settings);
}

// A JSON value as text: strings as they are, none as empty, others as JSON.
std::string as_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// The frameless window's own background follows the page's scheme, so a
// resize or a slow repaint never flashes the other scheme's colour.
void paint_window_background(const std::string& scheme) {
  webview::WebWindow* window = main_window();
  if (!window || window->closed()) return;
  QColor colour(QString::fromStdString(window_background(scheme)));
  try {
    window->with_native([colour](QMainWindow* native) {
      if (!native) return;
      QPalette palette = native->palette();
      palette.setColor(QPalette::Window, colour);
      native->setPalette(palette);
    });
  } catch (const std::exception&) {
    // The window is closing: nothing left to paint.
  }
}

}  // namespace

void add_desktop_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"get_desktop_shell", {}, [](Backend&, const CommandArgs&) {
                  return Json{{"ok", true}, {"available", true}};
                }});
  registry.add({"notify_windows",
                {{"title", Any}, {"message", Any, ""}, {"target_path", Any, nullptr}},
                [](Backend&, const CommandArgs& a) {
                  std::string title = as_text(a.any("title"));
                  if (title.empty()) title = "Vesk";
                  std::string body = as_text(a.any("message"));
                  std::string icon = (app_folders().base_dir / "assets" / "vesk_icon_64.png").string();
                  start_detached("notification", [title, body, icon] { desktop::notify(title, body, icon); });
                  return Json{{"ok", true}, {"native", true}};
                }});

  // ---- start with the session ----
  registry.add({"get_launch_at_startup", {}, [](Backend&, const CommandArgs&) {
                  return Json{{"ok", true}, {"enabled", get_autostart_enabled()}};
                }});
  registry.add({"set_launch_at_startup", {{"enabled", Any}}, [](Backend&, const CommandArgs& a) {
                  bool enabled = a.truthy("enabled");
                  bool written = set_autostart_enabled(enabled);
                  if (written) store_start_with_session(enabled);
                  return Json{{"ok", written}, {"enabled", get_autostart_enabled()}};
                }});

  // ---- "Open with" ----
  registry.add({"register_context_menu", {}, [](Backend&, const CommandArgs&) { return register_open_with(); }});
  registry.add({"unregister_context_menu", {}, [](Backend&, const CommandArgs&) {
                  try {
                    desktop::remove_open_with();
                    return ok();
                  } catch (const std::exception& e) {
                    return error_of(e);
                  }
                }});
  registry.add({"is_context_menu_registered", {}, [](Backend&, const CommandArgs&) {
                  // Whether the switch can work here, so the page can say why before it is used.
                  Json r{{"ok", true}, {"registered", desktop::open_with_registered()}};
                  std::optional<std::string> reason = open_with_unavailable_reason();
                  r["available"] = !reason;
                  if (reason) r["reason"] = *reason;
                  return r;
                }});

  // ---- the frame ----
  registry.add({"set_frame_scheme", {{"scheme", Any}}, [](Backend&, const CommandArgs& a) {
                  const Json& scheme = a.any("scheme");
                  if (scheme == "light" || scheme == "dark") {
                    set_frame_scheme(scheme.get<std::string>());
                    paint_window_background(scheme.get<std::string>());
                  }
                  // No native border to colour here.
                  return Json{{"ok", false}};
                }});
  registry.add({"set_dark_frame", {{"on", Any}}, [](Backend&, const CommandArgs& a) {
                  if (!main_window()) return Json{{"ok", false}};
                  set_dark_frame(a.truthy("on"));
                  return ok();
                }});

  // The page scales its fixed-size frame to the window: nothing to resize.
  registry.add({"apply_resize_instant", {{"mode", Any, nullptr}}, [](Backend&, const CommandArgs&) { return ok(); }});
  registry.add({"resize_window", {{"mode", Any, nullptr}}, [](Backend&, const CommandArgs&) { return ok(); }});
}

}  // namespace vesk
