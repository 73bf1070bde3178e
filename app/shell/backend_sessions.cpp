// Page commands of browser sessions: the login window, the login status, the
// session check and signing out. Thin wrappers over app/sessions.
#include "app/core/ignore_error.h"
#include "app/sessions/login_profile_cookies.h"
#include "app/sessions/login_status.h"
#include "app/sessions/session_check.h"
#include "app/shell/backend.h"
#include "app/tools/binaries.h"

namespace vesk {

Json Backend::open_auth_window(const Json& service, const Json& url) {
  std::optional<WindowGeometry> main_window;
  try {
    if (_window_geometry) main_window = _window_geometry();
  } catch (const std::exception&) {
    ignore_error("a main window that cannot be read gives a login window without a position");
  }
  return vesk::open_auth_window(auth_process, _session_invalid_services, service, url, main_window);
}

Json Backend::check_auth_status() {
  return vesk::check_auth_status(auth_process, _session_invalid_services, _extension_build_outdated);
}

Json Backend::verify_service_session(const Json& service_name) {
  SessionCheckOptions options;
  // Resolved once at start-up; looked up now when the start-up did not run.
  options.gallery_dl = tool_paths().GALLERY_DL_PATH;
  if (options.gallery_dl.empty()) options.gallery_dl = get_binary_path("gallery-dl");
  options.login_window_open = [this] { return auth_process.any_running(); };
  return vesk::verify_service_session(service_name, _session_invalid_services, options);
}

Json Backend::delete_service_cookies(const Json& service_name) {
  return vesk::delete_service_cookies(service_name, auth_process, _session_invalid_services);
}

Json Backend::clean_auth_profile() { return vesk::clean_auth_profile(); }

}  // namespace vesk
