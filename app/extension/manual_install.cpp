/*
 * Gets the extension into a browser, either by opening the browser on an address or file, or by
 * copying the shipped files out for the user to load. extension_install picks the target for the
 * browser's family and turns to install_by_hand when there is none, which in turn uses
 * show_extension_files. Programs are launched through the ProgramStarter passed in, by default
 * start_program_detached. Failures come back as {"ok": false, "error"}, and the copying and
 * launching steps turn exceptions into that form.
 */
#include "app/extension/manual_install.h"

#include <array>
#include <memory>
#include <set>

#include "app/core/logger.h"
#include "app/core/service_settings.h"
#include "app/core/threads.h"
#include "app/extension/browsers.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// One family's form of the extension: its folder, under base_dir as well as data_dir, and the file
// whose presence there counts as the form being shipped.
struct FilesForm {
  const char* family;
  const char* folder;
  const char* file;
};

constexpr std::array<FilesForm, 2> kExtensionFiles{{
    {"chromium", "extension", "manifest.json"},
    {"firefox", "extension-firefox", "vesk.xpi"},
}};

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A key outside this set is handled as the Chromium family by extension_install, so a new
// Firefox-based browser has to be added here.
bool is_firefox_family(const std::string& key) {
  static const std::set<std::string> kFirefoxFamily{"firefox", "librewolf", "waterfox", "floorp", "zen"};
  return kFirefoxFamily.contains(key);
}

// Without a store page to open, the browser gets the extension the way a
// user loads it by hand: the files, copied out and shown, and the page says
// the steps.
Json install_by_hand(const std::string& key, const std::string& family, const fs::path& base_dir,
                     const fs::path& data_dir, const ProgramStarter& start) {
  if (!extension_files_available(base_dir).value(family, false)) {
    return Json{{"ok", false},
                {"error",
                 "No store page is set for this browser, and this version of Vesk does not include "
                 "the extension's files."}};
  }
  app_log().info("extension_install for " + key + ": no store page is set, showing the files to load by hand");
  Json shown = show_extension_files(family, base_dir, data_dir, start);
  // "manual" is added on success alone; it tells the page which family's steps to show.
  if (shown.value("ok", false)) shown["manual"] = family;
  return shown;
}

}  // namespace

void start_program_detached(const std::vector<std::string>& argv) {
  process::SpawnOptions o;
  o.argv = argv;
  o.stdout_mode = process::Output::Inherit;
  o.stderr_mode = process::Output::Inherit;
  o.new_session = true;
  o.outlives_app = true;
  std::shared_ptr<process::ChildProcess> child = process::ChildProcess::spawn(o);
  // The wait runs on its own thread, so the caller returns at once and the ended child is still
  // reaped instead of staying a zombie. The captured shared_ptr keeps the child object alive until
  // then.
  start_detached("started program", [child] { child->wait(); });
}

Json extension_files_available(const fs::path& base_dir) {
  Json out = Json::object();
  for (const auto& form : kExtensionFiles) out[form.family] = is_regular(base_dir / form.folder / form.file);
  return out;
}

Json show_extension_files(const std::string& family, const fs::path& base_dir, const fs::path& data_dir,
                          const ProgramStarter& start) {
  const FilesForm* form = nullptr;
  for (const auto& f : kExtensionFiles)
    if (family == f.family) form = &f;
  if (!form) return Json{{"ok", false}, {"error", "unknown browser"}};
  if (!is_regular(base_dir / form->folder / form->file)) {
    return Json{{"ok", false}, {"error", "These files are not included in this version of Vesk."}};
  }
  try {
    fs::path dest = data_dir / form->folder;
    // The old copy goes first, because a recursive copy into an existing folder would leave behind
    // files that the shipped folder no longer has, and would fail on those already there.
    fs::remove_all(dest);
    fs::create_directories(dest.parent_path());
    fs::copy(base_dir / form->folder, dest, fs::copy_options::recursive);
    // The file manager opens the folder for both families, but the reported path is what the user
    // has to pick: the add-on file for Firefox, the folder itself for Chromium.
    fs::path shown = family == "firefox" ? dest / form->file : dest;
    start({"xdg-open", dest.string()});
    return Json{{"ok", true}, {"path", shown.string()}};
  } catch (const std::exception& e) {
    app_log().error(std::string("show extension files failed: ") + e.what());
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

Json extension_install(const std::string& key, const fs::path& base_dir, const fs::path& data_dir,
                       const ProgramStarter& start, const std::optional<std::string>& path_value) {
  try {
    auto exe = extension_browser_exe(key, path_value);
    if (!exe) return Json{{"ok", false}, {"error", "Browser not found."}};
    const bool firefox = is_firefox_family(key);
    std::string target;
    if (firefox) {
      fs::path xpi = base_dir / "extension-firefox" / "vesk.xpi";
      // A shipped add-on file wins over the configured address, so that address matters only when
      // the file is absent.
      target = is_regular(xpi) ? xpi.string() : service_setting("EXTENSION_FALLBACK_URL");
    } else {
      target = service_setting("CHROME_WEB_STORE_LISTING");
    }
    // For the Firefox family an empty target means the add-on file was not found either, so
    // install_by_hand will normally answer with its error instead of showing files.
    if (target.empty()) return install_by_hand(key, firefox ? "firefox" : "chromium", base_dir, data_dir, start);
    start({*exe, target});
    return Json{{"ok", true}};
  } catch (const std::exception& e) {
    app_log().error("extension_install failed for " + key + ": " + e.what());
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

}  // namespace vesk
