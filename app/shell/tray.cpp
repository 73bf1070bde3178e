#include "app/shell/tray.h"

#include "app/core/threads.h"
#include "app/shell/window_shell.h"

namespace vesk {

namespace plateforme_tray {

bool available() { return false; }

void start(const std::string&, const std::string&, std::function<std::vector<MenuLine>()>,
           std::function<void(const std::string&)>, std::function<void()>) {}

}  // namespace plateforme_tray

std::vector<plateforme_tray::MenuLine> tray_menu_items() { return {{"open", "Open Vesk"}, {"quit", "Quit"}}; }

void _tray_menu_dispatch(const std::string& id) {
  start_detached("tray action", [id] {
    if (id == "open") _tray_show_window();
    else if (id == "quit") _tray_quit();
  });
}

}  // namespace vesk
