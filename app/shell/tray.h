#pragma once
// The tray icon and its menu: one QSystemTrayIcon in the GUI event loop, its
// menu read again at each opening. On a desktop without a tray area the icon
// is still made but `available` is false, so closing the window quits.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

class Backend;

namespace tray {

using MenuLine = std::pair<std::string, std::string>;  // id, text

// Whether a Qt application exists and the desktop offers a tray the icon can
// live in. Callable from any thread; never throws.
bool available();
// Posts fn to the GUI thread (always queued, also from the GUI thread); false
// when there is no Qt application.
bool run_in_gui(std::function<void()> fn);
// Creates the icon and its menu once, on the GUI thread; later calls keep the
// one icon. `on_click(id)` for a menu pick, `on_open` for a click or double
// click on the icon. False when there is no Qt application.
bool start(const std::string& icon_path, const std::string& title, std::function<std::vector<MenuLine>()> items,
           std::function<void(const std::string&)> on_click, std::function<void()> on_open);
// Whether the icon exists (tests).
bool started();
// Tests: `available` answers this instead of asking the desktop (none: ask).
void set_available_for_tests(std::optional<bool> available);

}  // namespace tray

// The lines of the tray menu: "Open Vesk", the update line after the
// self-update's status, "Quit".
std::vector<tray::MenuLine> tray_menu_items();
// The update line's text for a status and version.
std::string tray_update_text(const std::string& status, const std::string& version);
// Runs a menu line's action on a daemon thread.
void tray_menu_dispatch(const std::string& id);
// The update line's action: the window comes back, then the page opens its
// update pop-up ("ready"), or a check with download starts (not while one
// runs).
void tray_menu_update(Backend* backend);

}  // namespace vesk
