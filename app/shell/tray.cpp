#include "app/shell/tray.h"

#include "app/core/threads.h"
#include "app/shell/window_shell.h"

namespace vesk {

namespace tray {

bool available() { return false; }

void start(const std::string&, const std::string&, std::function<std::vector<MenuLine>()>,
           std::function<void(const std::string&)>, std::function<void()>) {}

}  // namespace tray

std::vector<tray::MenuLine> tray_menu_items() { return {{"open", "Open Vesk"}, {"quit", "Quit"}}; }

void tray_menu_dispatch(const std::string& id) {
  start_detached("tray action", [id] {
    if (id == "open") tray_show_window();
    else if (id == "quit") tray_quit();
  });
}

}  // namespace vesk
