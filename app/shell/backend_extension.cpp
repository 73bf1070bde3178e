// The browser extension's page commands and the wiring of its job server.
#include "app/core/folders.h"
#include "app/extension/browsers.h"
#include "app/extension/build_tracking.h"
#include "app/extension/extension_server.h"
#include "app/extension/manual_install.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"
#include "app/shell/window_shell.h"

namespace vesk {

namespace {

// Turns a null, number or list into "", where get<std::string>() on such a value would throw out
// of the command.
std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

}  // namespace

// Besides filling the returned services, this sets extension_build_outdated on the backend itself,
// so calling it changes the backend. The export_diagnostic callback holds a reference to the
// backend, which must therefore outlive every holder of the services.
ExtensionServices extension_services(Backend& backend) {
  backend.extension_build_outdated = [] { return extension_build_outdated(); };
  ExtensionServices services;
  services.show_window = [] { tray_show_window(); };
  services.export_diagnostic = [&backend] {
    // The command is looked up by its name at run time, with an empty argument list, so the
    // compiler won't notice here if that command is renamed.
    return dispatch_command(backend, "export_diagnostic_report", Json::array());
  };
  return services;
}

void start_extension_bridge(Backend& backend, PageChannel& window) {
  start_extension_job_server(window, extension_services(backend));
}

void add_extension_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"extension_link_state", {}, [](Backend&, const CommandArgs&) {
                  return Json{{"state", extension_link_state()}};
                }});
  registry.add({"extension_files_available", {}, [](Backend&, const CommandArgs&) {
                  return extension_files_available(app_folders().base_dir);
                }});
  // Leaving browser out gives null, which text_or_empty passes on as "", the same as for a value
  // such as 5.
  registry.add({"show_extension_files", {{"browser", Any, Json(nullptr)}}, [](Backend&, const CommandArgs& a) {
                  return show_extension_files(text_or_empty(a.any("browser")), app_folders().base_dir,
                                              app_folders().documents_dir);
                }});
  registry.add({"extension_browsers", {}, [](Backend&, const CommandArgs&) { return list_extension_browsers(); }});
  // Unlike browser above, key has no default, yet a key that isn't a text still goes on as "".
  registry.add({"extension_install", {{"key", Any}}, [](Backend&, const CommandArgs& a) {
                  return extension_install(text_or_empty(a.any("key")), app_folders().base_dir,
                                           app_folders().documents_dir);
                }});
}

}  // namespace vesk
