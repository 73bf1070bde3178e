/*
 * Ties the program to the Linux desktop: theme, autostart, the "Open with" entry, the window's
 * entry and icon, page permissions, and the removal of all that on uninstall. The entries share
 * launch_argv for the command to start, so a change there reaches autostart, "Open with" and the
 * window entry alike. uninstall_linux finds the entries again through app_id and kRunValueName, so
 * these must give the same values as when the entries were written. The uninstall_route functions
 * settle whether data is kept, then leave the removal to it.
 */
#include "app/shell/desktop_integration.h"

#include <QGuiApplication>
#include <QMimeDatabase>
#include <QString>
#include <iostream>
#include <map>
#include <set>
#include <span>

#include "app/core/folders.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/core/program_path.h"
#include "app/core/service_settings.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/core/user_settings.h"
#include "app/extension/bridge_registration.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "platform/desktop.h"
#include "platform/webview/page_policy.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

// Removes what it can of a folder tree; what cannot be removed stays.
void remove_tree_quietly(const fs::path& root) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is removed as a link and the
  // contents of its target are left alone.
  if (fs::is_directory(fs::symlink_status(root, ec))) {
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) remove_tree_quietly(it->path());
  }
  // Children go first because remove takes only an empty folder. If one of them could not be
  // removed, this fails too and the error is dropped.
  fs::remove(root, ec);
}

}  // namespace

std::string app_id() {
  std::string id = service_setting("APP_ID");
  return id.empty() ? kDefaultAppId : id;
}

std::string system_theme() { return desktop::system_theme(); }

std::string startup_scheme() {
  Json settings = read_json_file_safe(settings_file_path(), Json::object());
  if (settings.is_object()) {
    auto it = settings.find("appTheme");
    // Only the exact texts "light" and "dark" override the system. A missing key, another text or
    // a value of another type falls through to the system's theme.
    if (it != settings.end() && it->is_string() && (*it == "light" || *it == "dark")) return it->get<std::string>();
  }
  return system_theme();
}

std::vector<std::string> launch_argv() {
  if (is_packaged_build()) {
    // A running AppImage executes from a temporary mount, so its own program path would be dead
    // after exit. APPIMAGE holds the path of the image file itself, which can be started again
    // later.
    std::string appimage = env_or_empty("APPIMAGE");
    if (!appimage.empty()) return {appimage};
  }
  return {own_program_path().string()};
}

std::vector<std::string> autostart_command() {
  std::vector<std::string> argv = launch_argv();
  argv.emplace_back("--tray");
  return argv;
}

bool get_autostart_enabled() { return desktop::get_autostart(kRunValueName); }

bool set_autostart_enabled(bool enabled) {
  // No command means autostart is switched off. When enabling, the command is built at this moment
  // from the program's present place.
  auto result = desktop::set_autostart(kRunValueName, enabled ? std::optional(autostart_command()) : std::nullopt);
  if (!result.error.empty()) app_log().error("Autostart registry write failed: " + result.error);
  return result.ok;
}

std::vector<std::string> open_with_mime_types() {
  static const std::map<std::string_view, std::string_view> additions{
      {".mkv", "video/x-matroska"}, {".srt", "application/x-subrip"}, {".ass", "text/x-ssa"},  {".ssa", "text/x-ssa"},
      {".vtt", "text/vtt"},         {".webm", "video/webm"},          {".flac", "audio/flac"}, {".opus", "audio/ogg"},
      {".m4a", "audio/mp4"},        {".webp", "image/webp"},          {".avif", "image/avif"}};
  QMimeDatabase db;
  std::set<std::string> types;
  auto add = [&](std::span<const std::string_view> exts) {
    for (std::string_view ext : exts) {
      if (auto it = additions.find(ext); it != additions.end()) {
        types.emplace(it->second);
        continue;
      }
      // The database matches on the name alone, so a made-up name such as "x.mp4" is enough and no
      // file has to exist. The length is passed because a string_view need not end in a null
      // character.
      QMimeType type = db.mimeTypeForFile("x" + QString::fromUtf8(ext.data(), static_cast<qsizetype>(ext.size())),
                                          QMimeDatabase::MatchExtension);
      // An extension Qt does not know yields its default type. Registering that would offer the
      // program for arbitrary binary files.
      if (type.isValid() && !type.isDefault()) types.insert(type.name().toStdString());
    }
  };
  add(kMediaInfoVideoExts);
  add(kMediaInfoAudioExts);
  add(kMediaInfoImageExts);
  add(kMediaInfoSubtitleExts);
  return {types.begin(), types.end()};
}

std::optional<std::string> open_with_unavailable_reason() {
  if (!is_packaged_build()) return "Only available in the packaged app, not in dev mode";
  return std::nullopt;
}

Json register_open_with() {
  if (auto reason = open_with_unavailable_reason()) return Json{{"ok", false}, {"error", *reason}};
  try {
    std::string icon = linux_icon().string();
    std::vector<std::string> command = launch_argv();
    // In a desktop entry %f is replaced by the path of the one file being opened, so it has to be
    // an argument of its own.
    command.emplace_back("%f");
    desktop::write_open_with(command, icon, open_with_mime_types());
    return Json{{"ok", true}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

// A first run is recognised by the absence of the settings file, so this must be called before
// anything writes it. The result tells whether this was a first run, not whether the registration
// worked.
bool first_run_register_context_menu(Backend& api, const fs::path& settings_path) {
  std::error_code ec;
  if (fs::exists(settings_path, ec)) return false;
  try {
    dispatch_command(api, "register_context_menu", Json::array());
  } catch (...) {
    app_log().warning("First run: cannot register the \"Open with\" entry: " + current_exception_message());
  }
  return true;
}

void fix_qt_permissions() {
  // The policy grants microphone, camera and clipboard requests by their exact feature names and
  // returns false for any other name.
  webview::set_permission_policy([](const webview::PermissionRequest& request) {
    return request.feature == "MediaAudioCapture" || request.feature == "MediaVideoCapture" ||
           request.feature == "MediaAudioVideoCapture" || request.feature == "ClipboardReadWrite";
  });
}

fs::path linux_icon() {
  // Entries outlive the run while the program's folder may be a temporary
  // mount: they name a copy kept in the data folder.
  fs::path copy = app_folders().documents_dir / "vesk_icon_64.png";
  std::error_code ec;
  // The copy is refreshed at each call, so a changed icon replaces the old one. A failure is
  // ignored and the path is returned anyway, which still serves if an earlier copy exists.
  fs::copy_file(app_folders().base_dir / "assets" / "vesk_icon_64.png", copy, fs::copy_options::overwrite_existing, ec);
  return copy;
}

void linux_window_icon() {
  try {
    // The desktop matches a window to its entry by this name, so it has to be the same app_id that
    // is used for the entry written next.
    QGuiApplication::setDesktopFileName(QString::fromStdString(app_id()));
    desktop::write_window_entry(app_id(), launch_argv(), linux_icon().string(), own_program_path().filename().string());
  } catch (const std::exception& e) {
    app_log().warning(std::string("icone de la fenetre : ") + e.what());
  }
}

int uninstall_route(const std::vector<std::string>& args, std::ostream& out, const ConsoleQuestion& ask) {
  auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  bool keep;
  if (has("--keep-data") && has("--purge")) {
    out << "Choose either --keep-data or --purge." << std::endl;
    // Contradictory flags end here with code 2, before anything is asked or removed.
    return 2;
  }
  if (has("--keep-data")) {
    keep = true;
  } else if (has("--purge")) {
    keep = false;
  } else {
    // Only "n" or "no" deletes the data, whatever the case or surrounding spaces, so " No " counts
    // as no. An empty line, ended input or any other answer keeps it.
    std::string answer = to_lower_ascii(trim(ask("Keep your settings and history? [Y/n] ").value_or("")));
    keep = answer != "n" && answer != "no";
  }
  // The empty folders select the real data and bridge locations. Outside an AppImage the variable
  // is empty and no program file is removed.
  for (const auto& item : uninstall_linux(keep, {}, env_or_empty("APPIMAGE"), {}, &out))
    out << "Removed " << item << "\n";
  if (keep) out << "Settings and history kept in " << app_folders().user_data_root.string() << "\n";
  out << "Vesk is uninstalled." << std::endl;
  return 0;
}

int uninstall_route(const std::vector<std::string>& args) {
  return uninstall_route(args, std::cout, [](const std::string& prompt) -> std::optional<std::string> {
    std::cout << prompt << std::flush;
    std::string line;
    // Ended input gives no answer, which the caller treats like a bare Enter.
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  });
}

// Returns the paths it removed in the order of the steps: bridge, desktop entries, data, then the
// AppImage. Empty folder arguments stand for the usual places, and out may be null, in which case
// a bridge error is not printed.
std::vector<std::string> uninstall_linux(bool keep_data, const fs::path& data_dir, const std::string& appimage,
                                         const fs::path& bridge_dir, std::ostream* out) {
  fs::path root = data_dir.empty() ? app_folders().user_data_root : data_dir;
  BridgeRemoval bridge = uninstall_bridge_linux(bridge_dir.empty() ? std::nullopt : std::optional(bridge_dir));
  if (bridge.error && out) *out << "  [!] bridge: " << *bridge.error << "\n";
  std::vector<std::string> removed = bridge.removed;
  for (const fs::path& entry :
       {desktop::applications_file(), desktop::applications_file(app_id()), desktop::autostart_file(kRunValueName)}) {
    // Testing the link itself also finds a dangling link, which a plain exists would report as
    // absent.
    if (fs::exists(fs::symlink_status(entry))) {
      fs::remove(entry);
      removed.push_back(entry.string());
    }
  }
  if (keep_data) {
    // Even when data is kept, the bin folder and the icon copy go; everything else under the root
    // stays.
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
    // Linux lets a running program's file be unlinked, so the image can remove itself while this
    // code is still executing.
    fs::remove(appimage);
    removed.push_back(appimage);
  }
  return removed;
}

}  // namespace vesk
