#pragma once
// The tray icon and its menu. This build shows no tray icon: the desktop's
// tray counts as unavailable, so closing the window closes the application
// and a start hidden in the tray stays in view.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

namespace tray {

using MenuLine = std::pair<std::string, std::string>;  // id, text

// Whether the desktop offers a tray the icon can live in.
bool available();
// Creates the icon and its menu once; later calls keep the one icon.
void start(const std::string& icon_path, const std::string& title, std::function<std::vector<MenuLine>()> items,
           std::function<void(const std::string&)> on_click, std::function<void()> on_open);

}  // namespace tray

// The lines of the tray menu.
std::vector<tray::MenuLine> tray_menu_items();
// Runs a menu line's action on a daemon thread.
void tray_menu_dispatch(const std::string& id);

}  // namespace vesk
