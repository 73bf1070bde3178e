#pragma once
// The main window's shell: where it opens and at which size, the page's
// loopback port, what closing it means (hidden to the tray when there is one
// and the user wants it, else closed for good), bringing it back, and the
// files dropped on it.
#include <atomic>
#include <functional>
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
inline constexpr std::pair<int, int> kTrayStartOffscreenPos{-32000, -32000};
inline constexpr double kWindowFitMargin = 0.92;
inline constexpr int kUiPortMin = 49152;
inline constexpr int kUiPortMax = 65535;
inline constexpr int kUiPortTries = 64;

struct WindowPosition {
  std::optional<int> x, y;  // none: the layer centres the window
};
// Off screen for a start hidden in the tray, else centred.
WindowPosition initial_window_position(bool tray_start);
// The primary monitor's work area in logical pixels; (0, 0) = unknown, which
// is always the answer on Linux.
std::pair<int, int> work_area_logical();
// The wanted size scaled down to at most `margin` of the work area (never up);
// unchanged when the work area is unknown.
std::pair<int, int> fit_window_size(int width, int height, int work_width, int work_height,
                                    double margin = kWindowFitMargin);
// A TCP port that was free on 127.0.0.1 a moment ago: up to 64 random tries
// in 49152-65535, then one the system picks.
int safe_ui_port();

// ---- closing, hiding, showing ----
// The closing handler: false (cancel the close) after the window was hidden
// to the tray, or while the page is asked to confirm a close that would end
// running work; nothing lets the close go on.
std::optional<bool> on_closing();
// A close from the desktop (not the page's own close button, which asks
// first) while `busy()` holds is cancelled and `ask()` (the page's question
// to the user: true to close) runs on a thread of its own; the window then
// closes, or stays when the user said no. A second close while the question
// is open goes through, and so does one when the page cannot be asked.
void set_close_confirmation(std::function<bool()> busy, std::function<bool()> ask);
// The page confirmed (or had nothing to ask): the next close is not asked.
void confirm_next_close();
// True only when the window was hidden to the tray (there must be one).
bool hide_main_window();
void tray_show_window();
// The next close goes through; then the window closes for good.
void tray_quit();
bool tray_quitting();

// Windows variants: nothing to do here.
inline void start_tray() {}
inline void tray_remove_icon() {}

// Work on Qt objects from other threads goes through the web-view layer,
// which carries every window operation to the GUI thread itself. Called at
// every "shown": from the first one on, the page's window controls act.
void qt_prepare_invoke();

// ---- dropped files ----
// Subscribes the page's "dragover" (default prevented) and "drop" events
// once per process; dropped local files reach window.veskOnFileDrop(paths).
void connect_file_drop(webview::WebWindow& window);
// The full local paths of a drop event's files, in drop order.
std::vector<std::string> dropped_paths(const Json& event);

// Forgets the slot and the flags (tests only).
void window_shell_reset_for_tests();

}  // namespace vesk
