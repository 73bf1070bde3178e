/*
 * Keeps the process-wide pointer to the main window and the flags around closing it, and builds
 * the hide, show and quit operations on them. A close arrives in on_closing, which either hides
 * the window through hide_main_window and cancels the close, or lets it go on; tray_quit raises
 * its flag first so that its own close passes. The rest stands apart from this: choosing a
 * loopback port, fitting the window's size, and handing the paths of dropped files to the page.
 */
#include "app/shell/window_shell.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/core/json_forms.h"
#include "app/core/logger.h"
#include "app/core/user_settings.h"
#include "app/sessions/player_release.h"
#include "app/shell/tray.h"
#include "app/shell/window_commands.h"
#include "platform/webview/web_window.h"

namespace vesk {
namespace {

// Not owned here. It is null until set_main_window is called, so the hide, show and quit
// operations test it before use.
std::atomic<webview::WebWindow*> g_main_window{nullptr};
std::atomic<bool> g_tray_quitting{false};
// Numbers the calls of on_closing, so that the log lines of one call can be told from those of
// another.
std::atomic<int> g_closing_calls{0};
std::mutex g_drop_mutex;
bool g_drop_wired = false;  // guarded by g_drop_mutex

std::string thread_id_text() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}

// Binds an IPv4 TCP socket to 127.0.0.1:port and closes it; the port given
// (the system's pick for 0), or nothing when the bind fails.
std::optional<int> try_bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Throws instead of returning nothing: without a socket no other port would do better, so the
  // tries in safe_ui_port end at once.
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::optional<int> out;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) out = ntohs(addr.sin_port);
  }
  ::close(fd);
  return out;
}

// The script tests for the page's function first, so a page that has not defined it ignores the
// drop.
void on_drop(webview::WebWindow& window, const Json& event) {
  std::vector<std::string> paths = dropped_paths(event);
  if (paths.empty()) return;
  window.evaluate_js("window.veskOnFileDrop && window.veskOnFileDrop(" + to_page_json(Json(paths)) + ")");
}

}  // namespace

void set_main_window(webview::WebWindow* window) { g_main_window = window; }
webview::WebWindow* main_window() { return g_main_window.load(); }

WindowPosition initial_window_position(bool tray_start) {
  if (tray_start) return {kTrayStartOffscreenPos.first, kTrayStartOffscreenPos.second};
  return {};
}

std::pair<int, int> work_area_logical() { return {0, 0}; }

std::pair<int, int> fit_window_size(int width, int height, int work_width, int work_height, double margin) {
  if (work_width <= 0 || work_height <= 0) return {width, height};
  double k = std::min({1.0, work_width * margin / width, work_height * margin / height});
  return {static_cast<int>(width * k), static_cast<int>(height * k)};
}

int safe_ui_port() {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> draw(kUiPortMin, kUiPortMax);
  for (int i = 0; i < kUiPortTries; ++i)
    if (auto port = try_bind(draw(gen))) return *port;
  // Port 0 leaves the choice to the system, which can still find a port when each random draw hit
  // one in use.
  auto port = try_bind(0);
  if (!port) throw std::system_error(errno, std::generic_category(), "no free port on 127.0.0.1");
  return *port;
}

std::optional<bool> on_closing() {
  int n = ++g_closing_calls;
  std::string tag = "_on_closing [" + std::to_string(n) + "]";
  app_log().info(tag + " : thread=" + thread_id_text() + " tray_quitting=" + (g_tray_quitting ? "True" : "False"));
  try {
    // Tested before the tray and the setting, since a quit chosen by the user must not be turned
    // into a hide.
    if (g_tray_quitting) {
      app_log().info(tag + ": _TRAY_QUITTING -> fermeture autorisee");
      return std::nullopt;
    }
    if (!tray::available()) return std::nullopt;
    if (!read_setting_bool(settings_file_path(), "minimizeToTray", true)) return std::nullopt;
    // A hide that fails lets the close go on, as does an exception, so the user is not left with a
    // window that refuses to close.
    if (hide_main_window()) {
      app_log().info(tag + ": masquee dans le tray, fermeture annulee");
      return false;
    }
    app_log().error(tag + ": masquage ECHOUE -> fermeture autorisee");
    return std::nullopt;
  } catch (const std::exception& e) {
    app_log().error(tag + " failed: " + e.what());
    return std::nullopt;
  }
}

bool hide_main_window() {
  webview::WebWindow* window = main_window();
  if (!window || !tray::available()) return false;
  try {
    window->hide();
    // An exception from this call also gives false, which on_closing takes as a failed hide.
    release_waiting_player("tray");
    return true;
  } catch (const std::exception& e) {
    app_log().error(std::string("_hide_main_window failed: ") + e.what());
    return false;
  }
}

void tray_show_window() {
  webview::WebWindow* window = main_window();
  if (!window) return;
  try {
    window->show();
    window->restore();
  } catch (const std::exception& e) {
    app_log().error(std::string("_tray_show_window failed: ") + e.what());
  }
}

void tray_quit() {
  // Set before destroy(), so that a closing event it leads to finds the flag. It is set even
  // without a window and stays set for the rest of the process.
  g_tray_quitting = true;
  webview::WebWindow* window = main_window();
  if (!window) return;
  try {
    window->destroy();
  } catch (const std::exception& e) {
    app_log().error(std::string("_tray_quit failed: ") + e.what());
  }
}

bool tray_quitting() { return g_tray_quitting; }

void qt_prepare_invoke() { mark_window_controls_ready(); }

// Entries without a usable "fullPath" are skipped, not treated as errors: files [{"fullPath":
// "/a.mp4"}, {"name": "b"}] give just "/a.mp4". An event of another shape gives an empty list.
std::vector<std::string> dropped_paths(const Json& event) {
  std::vector<std::string> paths;
  if (!event.is_object()) return paths;
  auto dt = event.find("dataTransfer");
  if (dt == event.end() || !dt->is_object()) return paths;
  auto files = dt->find("files");
  if (files == dt->end() || !files->is_array()) return paths;
  for (const Json& f : *files) {
    if (!f.is_object()) continue;
    auto full = f.find("fullPath");
    if (full != f.end() && full->is_string() && !full->get<std::string>().empty())
      paths.push_back(full->get<std::string>());
  }
  return paths;
}

// The flag is raised only after both subscriptions succeed, so a failure is logged and the next
// page load tries again.
void connect_file_drop(webview::WebWindow& window) {
  std::lock_guard lock(g_drop_mutex);
  if (g_drop_wired) return;
  try {
    // The handler is empty on purpose: what counts is that the default is prevented, since a
    // browser sends no "drop" to a page that lets "dragover" take its default course.
    window.subscribe_dom_event(
        "dragover", [](const Json&) {}, true, 500);
    // Holds the window by reference, so the window must outlive the subscription.
    window.subscribe_dom_event(
        "drop", [&window](const Json& event) { on_drop(window, event); }, true, 0);
    g_drop_wired = true;
  } catch (const std::exception& e) {
    app_log().warning(std::string("[DnD] glisser-deposer indisponible : ") + e.what());
  }
}

void window_shell_reset_for_tests() {
  window_controls_reset_for_tests();
  g_main_window = nullptr;
  g_tray_quitting = false;
  g_closing_calls = 0;
  std::lock_guard lock(g_drop_mutex);
  g_drop_wired = false;
}

}  // namespace vesk
