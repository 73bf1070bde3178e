// The page's window controls and the task-bar commands that only Windows has.
#include "app/shell/page_commands.h"
#include "app/shell/window_commands.h"

namespace vesk {
namespace {
Json windows_only() { return Json{{"ok", false}, {"reason", "Windows only"}}; }

// A row with no parameters that queues one window action.
CommandRow window_action(std::string name, std::string action) {
  return {
      std::move(name), {}, [action = std::move(action)](Backend&, const CommandArgs&) { return qt_window(action); }};
}
}  // namespace

void add_window_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"flash_taskbar_icon", {}, [](Backend&, const CommandArgs&) { return windows_only(); }});
  registry.add(window_action("window_minimize", "minimize"));
  registry.add(window_action("window_toggle_maximize", "toggle_maximize"));
  registry.add(window_action("window_close", "close"));
  registry.add({"window_state", {}, [](Backend&, const CommandArgs&) { return current_window_state(); }});
  // The window is shown by the layer as soon as it exists; nothing to reveal.
  registry.add({"window_reveal", {}, [](Backend&, const CommandArgs&) {
                  return Json{{"ok", true}, {"revealed", false}};
                }});
  registry.add(window_action("window_start_move", "move"));
  // Any edge value: an unknown one is answered "Unknown edge: <value>".
  registry.add({"window_start_resize", {{"edge", Any}}, [](Backend&, const CommandArgs& a) {
                  return qt_window("resize", a.any("edge"));
                }});
  registry.add({"set_taskbar_progress",
                {{"progress", Any}, {"state", Any, "normal"}},
                [](Backend&, const CommandArgs&) { return windows_only(); }});
}

}  // namespace vesk
