#include "app/auth_popup.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/core/private_folders.h"
#include "app/core/threads.h"
#include "app/sessions/auth_popup_args.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/login_windows.h"
#include "platform/environment.h"
#include "platform/webview/webview_app.h"

namespace vesk::auth_popup {

namespace {

// A stop request from a signal reaches the GUI loop through this pipe: the
// handler only writes one byte, a watcher thread asks the loop to end, and
// the window then closes the normal way, which saves its cookies (a killed
// browser loses those it has not flushed yet).
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  char byte = 1;
  ssize_t written = ::write(g_stop_pipe[1], &byte, 1);
  (void)written;
}

class StopOnSignal {
 public:
  explicit StopOnSignal(webview::WebViewApp& app) {
    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
    watcher_ = std::thread([this, &app] {
      run_guarded("auth-popup-signals", [&] {
        char byte = 0;
        while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (!leaving_) app.quit();
      });
    });
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
  }
  ~StopOnSignal() {
    if (!watcher_.joinable()) return;
    for (int signal : {SIGTERM, SIGINT}) std::signal(signal, SIG_DFL);
    leaving_ = true;
    on_stop_signal(0);
    watcher_.join();
    ::close(g_stop_pipe[0]);
    ::close(g_stop_pipe[1]);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  std::atomic<bool> leaving_{false};
  std::thread watcher_;
};

}  // namespace

void main(const std::vector<std::string>& argv) {
  std::vector<std::string> args(argv.empty() ? argv.end() : std::next(argv.begin()), argv.end());
  auto parsed = parse_auth_popup_args(args);
  if (!parsed) {
    std::printf("%s\n", kAuthPopupUsage);
    std::fflush(stdout);
    return;
  }
  check_login_link(parsed->url);

  std::filesystem::path profile = auth_profile_dir();
  create_private_directories(profile);  // the browser's cookies live there
  // Read only by the Windows web view; kept so both share one profile folder.
  process::set_environment_variable("WEBVIEW2_USER_DATA_FOLDER", profile.string());

  // Qt keeps argc and argv for the life of the application.
  std::vector<std::string> qt_args = argv.empty() ? std::vector<std::string>{"auth_popup"} : argv;
  std::vector<char*> qt_argv;
  qt_argv.reserve(qt_args.size() + 1);
  for (auto& arg : qt_args) qt_argv.push_back(arg.data());
  qt_argv.push_back(nullptr);
  int argc = static_cast<int>(qt_args.size());
  webview::WebViewApp app(argc, qt_argv.data());
  // Before the window: its pages can load and set cookies before the loop
  // runs, and a stop request from then on must still close it the normal way.
  StopOnSignal stop(app);
  webview::WindowOptions window;
  window.title = auth_popup_title(parsed->service);
  window.url = parsed->url;
  window.width = kLoginWindowWidth;
  window.height = kLoginWindowHeight;
  // Both or neither: without a position the layer centres the window.
  if (parsed->x && parsed->y) {
    window.x = parsed->x;
    window.y = parsed->y;
  }
  window.resizable = true;
  window.frameless = false;
  // The service's own pages: they browse freely and get nothing of ours.
  window.navigation = webview::NavigationPolicy::Anywhere;
  window.persistent_storage = auth_profile_browser_dir();
  app.create_window(std::move(window));
  app.run();
}

}  // namespace vesk::auth_popup
