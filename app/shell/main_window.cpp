/*
 * Turns the command table into the object the page calls and gathers the window's options around
 * it. A call travels by name through the object's handler to dispatch_command(). Once the window
 * exists, attach_main_window() gives the backend its way back to the page.
 */
#include "app/shell/main_window.h"

#include "app/shell/backend.h"
#include "app/shell/command_table.h"

namespace vesk {

webview::ExposedObject command_object(Backend& backend) {
  webview::ExposedObject object;
  object.name = "veskApi";
  object.ready_event = "veskapiready";
  // The names are copied once, so a command has to be in the table before the window's options are
  // made.
  for (const auto& spec : command_table()) object.methods.push_back(spec.name);
  // Keeps a reference to the backend, which must outlive every call the page can make.
  object.handler = [&backend](const std::string& name, const Json& args) {
    return dispatch_command(backend, name, args);
  };
  return object;
}

std::string window_background(const std::string& scheme) { return scheme == "dark" ? "#1a1a18" : "#ecebe9"; }

webview::WindowOptions main_window_options(Backend& backend, const std::string& page_url, const std::string& scheme,
                                           const MainWindowPlacement& placement) {
  webview::WindowOptions o;
  o.title = kAppWindowTitle;
  o.url = page_url;
  o.width = placement.width;
  o.height = placement.height;
  o.x = placement.x;
  o.y = placement.y;
  o.resizable = true;
  o.text_select = true;
  o.min_width = 640;
  o.min_height = 480;
  o.frameless = true;
  o.background_color = window_background(scheme);
  o.exposed.push_back(command_object(backend));
  o.navigation = webview::NavigationPolicy::TrustedOriginOnly;
  return o;
}

void attach_main_window(Backend& backend, webview::WebWindow& window) {
  backend.page.attach(&window);
  // A plain pointer: the backend does not own the window.
  backend.file_dialogs = &window;
  backend.base_width = kAppFrameW;
  backend.base_height = kAppFrameH;
}

}  // namespace vesk
