#pragma once
// The service login window: a second process of this program ("--auth
// <service> <link> [x y]") showing the service's login page in a browser
// profile kept on disk (auth_profile_dir), which then serves as a cookie
// source. Every login window started is tracked: while any of them runs, the
// profile's cookie database is held by its browser and nothing edits or
// reads it, and at shutdown every one of them is ended.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "platform/process.h"

namespace vesk {

class RefusedSessions;

inline constexpr int kLoginWindowWidth = 500;
inline constexpr int kLoginWindowHeight = 700;

// Position and size of a window in pixels.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the login window goes to be centred on the main window (rounded
// down), or nothing, leaving the placement to the desktop, when there is no
// main window or either coordinate comes out 0.
std::optional<std::pair<int, int>> login_window_position(const std::optional<WindowGeometry>& main_window);

class LoginWindows {
 public:
  LoginWindows();
  // Ends the windows still open (as terminate_all does).
  ~LoginWindows();
  LoginWindows(const LoginWindows&) = delete;
  LoginWindows& operator=(const LoginWindows&) = delete;

  // The program started for a login window: this executable unless set.
  std::filesystem::path program() const;
  void set_program(std::filesystem::path program);

  // Starts a login window: the program with `args` after it, in `cwd`, with
  // the application's standard streams. Throws process::SpawnError.
  pid_t start(const std::vector<std::string>& args, const std::filesystem::path& cwd);

  // Whether any login window started here is still running.
  bool any_running();

  // Asks each running window to close, waits up to `grace` for it, then
  // kills it. One "[Cleanup] " line per window ended.
  std::vector<std::string> terminate_all(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  void prune_locked();

  mutable std::mutex mutex_;
  std::filesystem::path program_;
  std::vector<std::unique_ptr<process::ChildProcess>> processes_;
};

// The page command: opens the login window of `service` on `url`, centred on
// `main_window`. {"ok": true} once started, or {"ok": false, "error"}.
Json open_auth_window(LoginWindows& windows, RefusedSessions& refused, const Json& service, const Json& url,
                      const std::optional<WindowGeometry>& main_window);

}  // namespace vesk
