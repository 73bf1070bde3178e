/*
 * Reacts to the main window's events: pushes the stored settings into the page, follows up each
 * page load, and runs the injected actions at each show. Two atomic flags in the show handler
 * outlive a single show and keep its one-time steps from running again.
 */
#include "app/shell/window_callbacks.h"

#include <ostream>

#include "app/core/json_forms.h"
#include "app/core/logger.h"
#include "app/core/user_settings.h"
#include "app/shell/startup_profile.h"
#include "app/shell/window_shell.h"
#include "app/telemetry/diagnostics_paths.h"

namespace vesk {

void send_settings_to_frontend(PageChannel& window, std::ostream& out) {
  try {
    Json settings = get_settings(settings_file_path(), diag_desktop_dir);
    if (settings.is_null() || (settings.is_object() && settings.empty())) return;
    window.evaluate_js("window.applyInitialSettings && window.applyInitialSettings(" + to_page_json(settings) + ")");
  } catch (const std::exception& e) {
    out << "[Settings] Error: " << e.what() << std::endl;
  }
}

void on_webview_loaded(webview::WebWindow& window) {
  startup_mark("webview_dom_loaded");
  write_startup_profile();
  connect_file_drop(window);
}

void ShownHandler::operator()() {
  actions_.mark("webview_window_shown");
  actions_.qt_prepare_invoke();
  // exchange hands back the old value, so if two shows overlap just one of them enters.
  if (!auto_update_started_.exchange(true)) {
    actions_.start_update_loop();
    actions_.learn_tool_answers();
  }
  // A tray that fails to start is logged here, so the hide below is still reached.
  try {
    actions_.start_tray();
  } catch (const std::exception& e) {
    app_log().error(std::string("plateforme_tray.start failed: ") + e.what());
  }
  if (tray_start_ && !hide_scheduled_.exchange(true)) actions_.schedule_hide();
}

}  // namespace vesk
