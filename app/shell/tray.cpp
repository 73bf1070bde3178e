/*
 * Shows a tray icon whose menu is built from a callback and whose clicks are sent back by id.
 * Widgets are created on the GUI thread: start() posts the work there, and the started flag tells
 * other threads when it is done. The Vesk part below supplies the menu lines from the update state
 * and runs each chosen action on a detached thread, so a slow action does not hold up the GUI.
 */
#include "app/shell/tray.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <atomic>

#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/shell/backend.h"
#include "app/shell/window_shell.h"
#include "platform/webview/gui_thread.h"

namespace vesk {

namespace tray {
namespace {

// The icon and its menu live, without parent, until the process ends; only
// the GUI thread writes them.
QSystemTrayIcon* g_icon = nullptr;
QMenu* g_menu = nullptr;
std::atomic<bool> g_started{false};
std::atomic<int> g_available_for_tests{-1};  // -1: ask the desktop

void fill(QMenu* menu, const std::function<std::vector<MenuLine>()>& items,
          const std::function<void(const std::string&)>& on_click) {
  // Clearing also deletes the old actions, which the menu owns, and their connections with them,
  // so a refill never leaves a click connected twice.
  menu->clear();
  for (const auto& [id, text] : items()) {
    QAction* action = menu->addAction(QString::fromStdString(text));
    QObject::connect(action, &QAction::triggered, [on_click, id = id] { on_click(id); });
  }
}

void create(const std::string& icon_path, const std::string& title, const std::function<std::vector<MenuLine>()>& items,
            const std::function<void(const std::string&)>& on_click, const std::function<void()>& on_open) {
  // Two start() calls may both post before the first has run. They are handled one after the other
  // on the GUI thread, so this test keeps a single icon.
  if (g_icon) return;
  try {
    auto* icon = new QSystemTrayIcon(QIcon(QString::fromStdString(icon_path)));
    icon->setToolTip(QString::fromStdString(title));
    auto* menu = new QMenu();
    fill(menu, items, on_click);
    // The lines are fetched again whenever the menu is about to open, so the update entry shows
    // the current state without anyone having to notify the tray.
    QObject::connect(menu, &QMenu::aboutToShow, [menu, items, on_click] { fill(menu, items, on_click); });
    icon->setContextMenu(menu);
    QObject::connect(icon, &QSystemTrayIcon::activated, [on_open](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) on_open();
    });
    icon->show();
    g_icon = icon;
    g_menu = menu;
    // Set last: if anything above throws, the flag stays false and a later start() may try again.
    g_started = true;
  } catch (const std::exception& e) {
    app_log().error(std::string("plateforme_tray.start failed: ") + e.what());
  }
}

}  // namespace

void set_available_for_tests(std::optional<bool> available) {
  g_available_for_tests = available ? static_cast<int>(*available) : -1;
}

bool available() {
  if (const int given = g_available_for_tests; given >= 0) return given == 1;
  try {
    if (!QApplication::instance()) return false;
    // On the GUI thread the question is asked directly, as waiting there for a call queued to the
    // same thread could never end.
    if (webview::on_gui_thread()) return QSystemTrayIcon::isSystemTrayAvailable();
    return webview::call_on_gui<bool>([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
  } catch (...) {
    return false;
  }
}

bool run_in_gui(std::function<void()> fn) {
  if (!QApplication::instance()) return false;
  return webview::post_to_gui(std::move(fn));
}

// True means that the work was posted or the icon already exists, not that the icon was made;
// started() tells that.
bool start(const std::string& icon_path, const std::string& title, std::function<std::vector<MenuLine>()> items,
           std::function<void(const std::string&)> on_click, std::function<void()> on_open) {
  if (g_started) return true;
  return run_in_gui([icon_path, title, items = std::move(items), on_click = std::move(on_click),
                     on_open = std::move(on_open)] { create(icon_path, title, items, on_click, on_open); });
}

bool started() { return g_started; }

}  // namespace tray

std::string tray_update_text(const std::string& status, const std::string& version) {
  if (status == "ready") return "Update to Vesk " + version;
  if (status == "available") return "Download Vesk " + version;
  if (status == "downloading") return "Downloading Vesk " + version + "...";
  return "Check for updates";
}

// Before a backend is registered the update line has its neutral text. The ids returned here must
// match those tested in tray_menu_dispatch().
std::vector<tray::MenuLine> tray_menu_items() {
  std::string update = "Check for updates";
  if (Backend* backend = backend_ref.load()) {
    AppUpdateRecord record = backend->app_update.record();
    update = tray_update_text(record.status, record.version.value_or(""));
  }
  return {{"open", "Open Vesk"}, {"update", update}, {"quit", "Quit"}};
}

void tray_menu_update(Backend* backend) {
  // The window comes up first, so the click has a visible effect even without a backend or while a
  // check is already running.
  tray_show_window();
  if (!backend) return;
  std::string status = backend->app_update.record().status;
  if (status == "ready") {
    backend->call_react_callback("onAppUpdateOpen", {Json::object()});
  } else if (status != "checking" && status != "downloading") {
    start_detached("app update check", [backend] { backend->run_app_update_check(true); });
  }
}

void tray_menu_dispatch(const std::string& id) {
  // The click arrives on the GUI thread and only starts this thread. The backend is looked up when
  // the action runs, and an unknown id does nothing.
  start_detached("tray action", [id] {
    if (id == "open") tray_show_window();
    else if (id == "update") tray_menu_update(backend_ref.load());
    else if (id == "quit") tray_quit();
  });
}

}  // namespace vesk
