#include "app/shell/desktop_integration.h"

#include <QGuiApplication>
#include <QString>

#include <iostream>

#include "app/core/folders.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/core/program_path.h"
#include "app/core/service_settings.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/core/user_settings.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "platform/plateforme_bureau.h"
#include "platform/webview/page_policy.h"

namespace fs = std::filesystem;
namespace bureau = vesk::plateforme_bureau;

namespace vesk {
namespace {

// Removes what it can of a folder tree; what cannot be removed stays.
void remove_tree_quietly(const fs::path& root) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(root, ec))) {
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) remove_tree_quietly(it->path());
  }
  fs::remove(root, ec);
}

}  // namespace

std::string APP_ID() {
  std::string id = service_setting("APP_ID");
  return id.empty() ? DEFAULT_APP_ID : id;
}

std::string system_theme() { return "light"; }

std::string _startup_scheme() {
  Json settings = read_json_file_safe(settings_file_path(), Json::object());
  if (settings.is_object()) {
    auto it = settings.find("appTheme");
    if (it != settings.end() && it->is_string() && (*it == "light" || *it == "dark")) return it->get<std::string>();
  }
  return system_theme();
}

std::vector<std::string> _launch_argv() {
  if (is_packaged_build()) {
    std::string appimage = env_or_empty("APPIMAGE");
    if (!appimage.empty()) return {appimage};
  }
  return {own_program_path().string()};
}

std::vector<std::string> _autostart_command() {
  std::vector<std::string> argv = _launch_argv();
  argv.push_back("--tray");
  return argv;
}

bool _get_autostart_enabled() { return bureau::get_autostart(_RUN_VALUE_NAME); }

bool _set_autostart_enabled(bool enabled) {
  auto result = bureau::set_autostart(_RUN_VALUE_NAME, enabled ? std::optional(_autostart_command()) : std::nullopt);
  if (!result.error.empty()) app_log().error("Autostart registry write failed: " + result.error);
  return result.ok;
}

bool _first_run_register_context_menu(Backend& api, const fs::path& settings_path) {
  std::error_code ec;
  if (fs::exists(settings_path, ec)) return false;
  try {
    dispatch_command(api, "register_context_menu", Json::array());
  } catch (...) {
    app_log().warning("First run: cannot register the \"Open with\" entry: " + current_exception_message());
  }
  return true;
}

void corriger_permissions_qt() {
  webview::set_permission_policy([](const webview::PermissionRequest& request) {
    return request.feature == "MediaAudioCapture" || request.feature == "MediaVideoCapture" ||
           request.feature == "MediaAudioVideoCapture" || request.feature == "ClipboardReadWrite";
  });
}

fs::path _icone_linux() { return app_folders().BASE_DIR / "assets" / "vesk_icon_64.png"; }

void _icone_fenetre_linux() {
  try {
    QGuiApplication::setDesktopFileName(QString::fromStdString(APP_ID()));
    bureau::write_window_entry(APP_ID(), _launch_argv(), _icone_linux().string(),
                               own_program_path().filename().string());
  } catch (const std::exception& e) {
    app_log().warning(std::string("icone de la fenetre : ") + e.what());
  }
}

int route_desinstallation(const std::vector<std::string>& args, std::ostream& out, const ConsoleQuestion& ask) {
  auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  bool keep;
  if (has("--keep-data") && has("--purge")) {
    out << "Choose either --keep-data or --purge." << std::endl;
    return 2;
  }
  if (has("--keep-data")) {
    keep = true;
  } else if (has("--purge")) {
    keep = false;
  } else {
    std::string answer = to_lower_ascii(trim(ask("Keep your settings and history? [Y/n] ").value_or("")));
    keep = answer != "n" && answer != "no";
  }
  for (const auto& item : desinstaller_linux(keep, {}, env_or_empty("APPIMAGE"))) out << "Removed " << item << "\n";
  if (keep) out << "Settings and history kept in " << app_folders().USER_DATA_ROOT.string() << "\n";
  out << "Vesk is uninstalled." << std::endl;
  return 0;
}

int route_desinstallation(const std::vector<std::string>& args) {
  return route_desinstallation(args, std::cout, [](const std::string& prompt) -> std::optional<std::string> {
    std::cout << prompt << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  });
}

std::vector<std::string> desinstaller_linux(bool garder_donnees, const fs::path& data_dir, const std::string& appimage) {
  fs::path root = data_dir.empty() ? app_folders().USER_DATA_ROOT : data_dir;
  std::vector<std::string> removed;
  // This build registers no browser bridge, so there is none to remove.
  for (const fs::path& entry : {bureau::applications_file(), bureau::applications_file(APP_ID()),
                                bureau::autostart_file(_RUN_VALUE_NAME)}) {
    if (fs::exists(fs::symlink_status(entry))) {
      fs::remove(entry);
      removed.push_back(entry.string());
    }
  }
  if (garder_donnees) {
    for (const fs::path& item : {root / "bin", root / "vesk_icon_64.png"}) {
      if (fs::exists(fs::symlink_status(item))) {
        fs::remove_all(item);
        removed.push_back(item.string());
      }
    }
  } else if (fs::exists(root)) {
    remove_tree_quietly(root);
    removed.push_back(root.string());
  }
  std::error_code ec;
  if (!appimage.empty() && fs::is_regular_file(appimage, ec)) {
    fs::remove(appimage);
    removed.push_back(appimage);
  }
  return removed;
}

}  // namespace vesk
