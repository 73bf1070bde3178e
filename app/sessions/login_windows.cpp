/*
 * Opens login windows as child processes and keeps hold of them until they end. The page command
 * clears the service's refusal, asks the player to let go, works out a centred position, then
 * checks the arguments and hands them to the tracker, which spawns the child and stores it.
 * Starting, asking whether a window runs and ending them all share one list of children under one
 * mutex that is not recursive, so code holding it must not call the public methods. Failures in
 * the page command are logged and returned as an error answer instead of being thrown.
 */
#include "app/sessions/login_windows.h"

#include <csignal>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/private_folders.h"
#include "app/core/result.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/sessions/auth_popup_args.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/player_release.h"
#include "app/sessions/refused_sessions.h"

namespace vesk {

namespace fs = std::filesystem;
namespace proc = process;

namespace {

// C++ division rounds toward zero, so a negative odd difference needs one less. For a main window
// 401 wide, 401 - 500 = -99 and -99 / 2 gives -49, which becomes -50 here.
int floor_div(int a, int b) {
  int q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

fs::path this_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::string text_argument(const Json& value, const char* what) {
  if (!value.is_string()) throw std::invalid_argument(std::string("expected the ") + what + " as text");
  return value.get<std::string>();
}

}  // namespace

// A main window at (100, 50) of 1200 x 800 gives x = 100 + 350 = 450 and y = 50 + 50 = 100. One
// smaller than the login window gives a negative offset, which is kept.
std::optional<std::pair<int, int>> login_window_position(const std::optional<WindowGeometry>& main_window) {
  if (!main_window) return std::nullopt;
  int x = main_window->x + floor_div(main_window->width - kLoginWindowWidth, 2);
  int y = main_window->y + floor_div(main_window->height - kLoginWindowHeight, 2);
  if (x == 0 || y == 0) return std::nullopt;
  return std::make_pair(x, y);
}

LoginWindows::LoginWindows() : program_(this_executable()) {}

LoginWindows::~LoginWindows() { terminate_all(); }

fs::path LoginWindows::program() const {
  std::lock_guard lock(mutex_);
  return program_;
}

void LoginWindows::set_program(fs::path program) {
  std::lock_guard lock(mutex_);
  program_ = std::move(program);
}

// The caller must hold mutex_. Dropping an entry here also destroys its ChildProcess.
void LoginWindows::prune_locked() {
  std::erase_if(processes_, [](const auto& child) { return !child->running(); });
}

// The mutex stays held from pruning to the push, so any_running cannot answer between the spawn
// and the moment the child is tracked. program_ is read directly because program() would lock the
// same mutex again. If the spawn throws, nothing is added to the list.
pid_t LoginWindows::start(const std::vector<std::string>& args, const fs::path& cwd) {
  std::lock_guard lock(mutex_);
  prune_locked();
  proc::SpawnOptions options;
  options.argv.push_back(program_.string());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  if (!cwd.empty()) options.cwd = cwd;
  options.stdout_mode = proc::Output::Inherit;
  options.stderr_mode = proc::Output::Inherit;
  auto child = proc::ChildProcess::spawn(options);
  proc::bind_to_app_lifetime(*child);
  pid_t pid = child->pid();
  processes_.push_back(std::move(child));
  return pid;
}

bool LoginWindows::any_running() {
  std::lock_guard lock(mutex_);
  prune_locked();
  return !processes_.empty();
}

std::vector<std::string> LoginWindows::terminate_all(std::chrono::milliseconds grace) {
  // The list is emptied under the lock and the waiting is done outside it, so a slow window does
  // not block other callers. The grace period applies to each child in turn, and an error on one
  // does not stop the rest from being ended.
  std::vector<std::unique_ptr<proc::ChildProcess>> ending;
  {
    std::lock_guard lock(mutex_);
    ending.swap(processes_);
  }
  std::vector<std::string> lines;
  for (auto& child : ending) {
    try {
      // The window saves its cookies when asked to close; a kill would lose them.
      if (!proc::stop_child(*child, grace)) continue;
      lines.emplace_back("[Cleanup] Auth popup process terminated.");
    } catch (const std::exception& e) {
      lines.push_back(std::string("[Cleanup] Error terminating auth popup: ") + e.what());
    }
  }
  return lines;
}

Json open_auth_window(LoginWindows& windows, RefusedSessions& refused, const Json& service, const Json& url,
                      const std::optional<WindowGeometry>& main_window) {
  try {
    std::string key = to_lower_full_unicode(service.is_string() ? service.get<std::string>() : std::string());
    refused.discard(key);
    // An empty key is passed as no service, which means every kept engine.
    release_waiting_player("compte", key.empty() ? std::nullopt : std::optional<std::string>(key));
    auto position = login_window_position(main_window);

    std::vector<std::string> args{"--auth", text_argument(service, "service name"), text_argument(url, "link")};
    // args[2] is the link. Checking it before the directory is created and the process started
    // means that a link it throws on leaves neither behind.
    check_login_link(args[2]);
    create_private_directories(auth_profile_dir());  // the browser keeps its cookies there
    if (position) {
      args.push_back(std::to_string(position->first));
      args.push_back(std::to_string(position->second));
    }
    windows.start(args, app_folders().base_dir);
    return ok_result();
  } catch (const std::exception& e) {
    // A service that is not text is logged in its JSON form, so null appears as "null".
    std::string as_given = service.is_string() ? service.get<std::string>() : service.dump();
    app_log().error("open_auth_window failed for service=" + as_given + ": " + e.what(),
                    current_exception_type_name() + ": " + e.what());
    return error_result(e.what());
  }
}

}  // namespace vesk
