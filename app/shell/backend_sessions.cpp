// Page commands of browser sessions: the login window, the login status, the
// session check and signing out. Thin wrappers over app/sessions, which read
// the page's service names and links themselves.
#include "app/core/ignore_error.h"
#include "app/sessions/login_profile_cookies.h"
#include "app/sessions/login_status.h"
#include "app/sessions/session_check.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"
#include "app/tools/binaries.h"

namespace vesk {

namespace {

Json open_login_window(Backend& b, const Json& service, const Json& url) {
  std::optional<WindowGeometry> main_window;
  try {
    if (b.window_geometry) main_window = b.window_geometry();
  } catch (const std::exception&) {
    ignore_error("a main window that cannot be read gives a login window without a position");
  }
  return open_auth_window(b.auth_process, b.session_invalid_services, service, url, main_window);
}

Json verify_session(Backend& b, const Json& service_name) {
  SessionCheckOptions options;
  // Resolved once at start-up; looked up now when the start-up did not run.
  options.gallery_dl = tool_paths().gallery_dl_path;
  if (options.gallery_dl.empty()) options.gallery_dl = get_binary_path("gallery-dl");
  options.login_window_open = [&b] { return b.auth_process.any_running(); };
  return verify_service_session(service_name, b.session_invalid_services, options);
}

}  // namespace

void add_session_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"open_auth_window", {{"service", Any}, {"url", Any}}, [](Backend& b, const CommandArgs& a) {
                  return open_login_window(b, a.any("service"), a.any("url"));
                }});
  registry.add({"check_auth_status", {}, [](Backend& b, const CommandArgs&) {
                  return check_auth_status(b.auth_process, b.session_invalid_services, b.extension_build_outdated);
                }});
  registry.add({"verify_service_session", {{"service_name", Any}}, [](Backend& b, const CommandArgs& a) {
                  return verify_session(b, a.any("service_name"));
                }});
  registry.add({"delete_service_cookies", {{"service_name", Any}}, [](Backend& b, const CommandArgs& a) {
                  return delete_service_cookies(a.any("service_name"), b.auth_process, b.session_invalid_services);
                }});
  registry.add({"clean_auth_profile", {}, [](Backend&, const CommandArgs&) { return clean_auth_profile(); }});
}

}  // namespace vesk
