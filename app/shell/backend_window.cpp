// The page's window controls and the task-bar commands that only Windows has.
#include "app/core/result.h"
#include "app/shell/backend.h"
#include "app/shell/window_commands.h"

namespace vesk {
namespace {
Json windows_only() { return Json{{"ok", false}, {"reason", "Windows only"}}; }
}  // namespace

Json Backend::window_minimize() { return _qt_fenetre("minimize"); }
Json Backend::window_toggle_maximize() { return _qt_fenetre("toggle_maximize"); }
Json Backend::window_close() { return _qt_fenetre("close"); }
Json Backend::window_start_move() { return _qt_fenetre("move"); }
Json Backend::window_start_resize(const Json& edge) { return _qt_fenetre("resize", edge); }
Json Backend::window_state() { return _window_state(); }
// The window is shown by the layer as soon as it exists; nothing to reveal.
Json Backend::window_reveal() { return Json{{"ok", true}, {"revealed", false}}; }
Json Backend::flash_taskbar_icon() { return windows_only(); }
Json Backend::set_taskbar_progress(const Json&, const Json&) { return windows_only(); }

}  // namespace vesk
