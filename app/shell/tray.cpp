#include "app/shell/tray.h"

#include "app/core/threads.h"
#include "app/shell/window_shell.h"

namespace vesk {

namespace tray {

bool available() { return false; }

// The callbacks are sink parameters, kept by an icon; without one they go unused.
// NOLINTBEGIN(performance-unnecessary-value-param)
void start(const std::string&, const std::string&, std::function<std::vector<MenuLine>()>,
           std::function<void(const std::string&)>, std::function<void()>) {}
// NOLINTEND(performance-unnecessary-value-param)

}  // namespace tray

std::vector<tray::MenuLine> tray_menu_items() { return {{"open", "Open Vesk"}, {"quit", "Quit"}}; }

void tray_menu_dispatch(const std::string& id) {
  start_detached("tray action", [id] {
    if (id == "open") tray_show_window();
    else if (id == "quit") tray_quit();
  });
}

}  // namespace vesk
