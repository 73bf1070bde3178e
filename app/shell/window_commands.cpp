/*
 * Carries out the page's window controls by checking each request on the calling thread and
 * posting the work to the GUI thread. A request passes only when the main window exists, is not
 * closed and has been marked ready; an edge name is then turned into Qt flags before anything is
 * queued. The answer therefore reports that the action was queued, not that it took effect.
 */
#include "app/shell/window_commands.h"

#include <QMainWindow>
#include <QWindow>
#include <atomic>

#include "app/core/logger.h"
#include "app/core/result.h"
#include "app/shell/window_shell.h"
#include "platform/webview/gui_thread.h"
#include "platform/webview/web_window.h"

namespace vesk {
namespace {

// Stays set once the first show has set it, so a window later hidden to the tray still accepts
// commands.
std::atomic<bool> g_controls_ready{false};

const Qt::Edges* edges_named(const std::string& name) {
  for (const auto& [edge_name, edges] : qt_edges())
    if (edge_name == name) return &edges;
  return nullptr;
}

// The main window once it exists and has been shown; null before.
webview::WebWindow* ready_window() {
  webview::WebWindow* window = main_window();
  if (!window || window->closed() || !g_controls_ready.load()) return nullptr;
  return window;
}

// Runs on the GUI thread inside the lambda that qt_window posts. By then the page has its answer,
// so an exception from here can only be logged.
void act(webview::WebWindow* window, const std::string& action, Qt::Edges edges) {
  QMainWindow* w = window->native();
  if (!w) throw std::runtime_error("window destroyed");
  if (action == "minimize") {
    w->showMinimized();
  } else if (action == "toggle_maximize") {
    if (w->isMaximized()) w->showNormal();
    else w->showMaximized();
  } else if (action == "close") {
    confirm_next_close();  // the page asked the user before it sent the close
    w->close();            // through the closing handler, exactly as a close from the window manager
  } else if (action == "move") {
    // windowHandle() is null until Qt has created the native window, hence the test; the window
    // system then carries the drag by itself.
    if (QWindow* handle = w->windowHandle()) handle->startSystemMove();
  } else if (action == "resize") {
    if (w->isMaximized()) return;  // a maximised window keeps its size
    if (QWindow* handle = w->windowHandle()) handle->startSystemResize(edges);
  }
}

}  // namespace

const std::vector<std::pair<std::string, Qt::Edges>>& qt_edges() {
  static const std::vector<std::pair<std::string, Qt::Edges>> table{
      {"top", Qt::TopEdge},
      {"bottom", Qt::BottomEdge},
      {"left", Qt::LeftEdge},
      {"right", Qt::RightEdge},
      {"topleft", Qt::TopEdge | Qt::LeftEdge},
      {"topright", Qt::TopEdge | Qt::RightEdge},
      {"bottomleft", Qt::BottomEdge | Qt::LeftEdge},
      {"bottomright", Qt::BottomEdge | Qt::RightEdge},
  };
  return table;
}

Json qt_window(const std::string& action, const Json& edge) {
  webview::WebWindow* window = ready_window();
  if (!window) return error_result("Window not found");
  Qt::Edges edges;
  if (action == "resize") {
    // Looked up before posting, so that a bad edge is reported to the page. A number 3 gives
    // "Unknown edge: 3", and the default null gives "Unknown edge: None".
    const Qt::Edges* found = edge.is_string() ? edges_named(edge.get<std::string>()) : nullptr;
    if (!found) {
      std::string text = edge.is_string() ? edge.get<std::string>() : edge.is_null() ? "None" : edge.dump();
      return error_result("Unknown edge: " + text);
    }
    edges = *found;
  }
  // Action and edges are captured by value because qt_window returns without waiting for the
  // lambda.
  const bool posted = webview::post_to_gui([window, action, edges] {
    try {
      act(window, action, edges);
    } catch (const std::exception& e) {
      app_log().error("_qt_fenetre(" + action + ") : " + e.what());
    }
  });
  // No GUI loop to carry the action: there is no window to act on any more.
  if (!posted) return error_result("Window not found");
  return ok_result();
}

Json current_window_state() {
  webview::WebWindow* window = ready_window();
  if (!window) return error_result("Window not found");
  try {
    return Json{
        {"ok", true}, {"maximized", window->maximized()}, {"frameless", true}, {"drag", "api"}, {"edges", "all"}};
  } catch (const std::exception& e) {
    return error_result(e.what());
  }
}

void mark_window_controls_ready() { g_controls_ready.store(true); }
void window_controls_reset_for_tests() { g_controls_ready.store(false); }

}  // namespace vesk
