#pragma once
// The main window's shell: where it opens and at which size, the page's
// loopback port, what closing it means (hidden to the tray when there is one
// and the user wants it, else closed for good), bringing it back, and the
// files dropped on it.
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/json.h"

namespace vesk {

namespace webview {
class WebWindow;
}

// ---- the main window slot ----
// Filled by main() once the window exists; read by the tray, the hand-off
// server and the hide/show operations.
void set_main_window(webview::WebWindow* window);
webview::WebWindow* main_window();

// ---- size, position, port ----
inline constexpr std::pair<int, int> _TRAY_START_OFFSCREEN_POS{-32000, -32000};
inline constexpr double WINDOW_FIT_MARGIN = 0.92;
inline constexpr int UI_PORT_MIN = 49152;
inline constexpr int UI_PORT_MAX = 65535;
inline constexpr int UI_PORT_TRIES = 64;

struct WindowPosition {
  std::optional<int> x, y;  // none: the layer centres the window
};
// Off screen for a start hidden in the tray, else centred.
WindowPosition _initial_window_position(bool tray_start);
// The primary monitor's work area in logical pixels; (0, 0) = unknown, which
// is always the answer on Linux.
std::pair<int, int> _work_area_logical();
// The wanted size scaled down to at most `margin` of the work area (never up);
// unchanged when the work area is unknown.
std::pair<int, int> _fit_window_size(int width, int height, int work_width, int work_height,
                                     double margin = WINDOW_FIT_MARGIN);
// A TCP port that was free on 127.0.0.1 a moment ago: up to 64 random tries
// in 49152-65535, then one the system picks.
int _safe_ui_port();

// ---- closing, hiding, showing ----
// The closing handler: false (cancel the close) only after the window was
// hidden to the tray; nothing lets the close go on.
std::optional<bool> _on_closing();
// True only when the window was hidden to the tray (there must be one).
bool _hide_main_window();
void _tray_show_window();
// The next close goes through; then the window closes for good.
void _tray_quit();
bool tray_quitting();

// Windows variants: nothing to do here.
inline void _start_tray() {}
inline void _tray_remove_icon() {}

// Work on Qt objects from other threads goes through the web-view layer,
// which carries every window operation to the GUI thread itself. Called at
// every "shown": from the first one on, the page's window controls act.
void _qt_preparer_invoke();

// ---- dropped files ----
// Subscribes the page's "dragover" (default prevented) and "drop" events
// once per process; dropped local files reach window.veskOnFileDrop(paths).
void _brancher_depot_fichiers(webview::WebWindow& window);
// The full local paths of a drop event's files, in drop order.
std::vector<std::string> _chemins_deposes(const Json& event);

// Forgets the slot and the flags (tests only).
void window_shell_reset_for_tests();

}  // namespace vesk
