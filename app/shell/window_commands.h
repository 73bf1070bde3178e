#pragma once
// The page's window controls. The main window has no system frame: the page
// draws its title bar, drag strip and resize strips and asks for minimise,
// maximise/restore, close, move and resize here. Actions are queued on the
// GUI thread and answered at once; they never wait for it.
#include <QtCore/qnamespace.h>

#include <string>
#include <utility>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// Resize edges the page may name, matched exactly.
const std::vector<std::pair<std::string, Qt::Edges>>& qt_edges();

// Queues one of "minimize", "toggle_maximize", "close", "move", "resize"
// (with `edge`) and returns {"ok": true}, or {"ok": false, "error": ...}
// ("Window not found" before the window was first shown, "Unknown edge: x").
Json qt_window(const std::string& action, const Json& edge = nullptr);

// {"ok", "maximized", "frameless", "drag", "edges"} of the main window.
Json current_window_state();

// Marks the window controls ready; called at every "shown" of the main window.
void mark_window_controls_ready();
void window_controls_reset_for_tests();

}  // namespace vesk
