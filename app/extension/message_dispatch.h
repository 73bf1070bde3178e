#pragma once
// Turns one request of the browser extension into its reply: validation,
// build tracking, then the request's type answered by a page hook
// ("window.veskX ? window.veskX(<JSON>) : null") or by the backend's own
// services (custom preset files, session snapshots, link probes, the
// diagnostic report). Never throws; runs on the connection's thread.
#include <functional>

#include "app/core/json.h"
#include "app/core/page_channel.h"

namespace vesk {

// What the extension reaches outside this group, wired by the shell.
struct ExtensionServices {
  // Brings the main window back from the tray.
  std::function<void()> show_window;
  // Writes the diagnostic report and shows it: {"ok", "name"}.
  std::function<Json()> export_diagnostic;
};

inline constexpr const char* kAppNotReadyMessage = "Vesk is starting up. Try again in a moment.";

Json handle_extension_message(PageChannel& window, const ExtensionServices& services, const Json& request);

// The script of one hook call: "window.<hook> ? window.<hook>(<args>) : null",
// every argument in the page's ASCII-only JSON form.
std::string extension_hook_script(const std::string& hook, const std::vector<Json>& args);

}  // namespace vesk
