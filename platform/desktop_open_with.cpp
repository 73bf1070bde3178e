/*
 * Registers the program with the desktop as a handler for given MIME types, through one desktop
 * entry that stays out of the menus. Writing and removing both act on the path from
 * applications_file() and then refresh the desktop's MIME cache, while the registration check only
 * looks for the file.
 */
#include <chrono>

#include "platform/desktop.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vesk::desktop {

fs::path write_open_with(const std::vector<std::string>& exec_argv, const std::string& icon,
                         const std::vector<std::string>& mime_types) {
  fs::path path = applications_file();
  write_text(path, desktop_entry("Vesk", exec_argv, icon, mime_types, {"Categories=AudioVideo;", "NoDisplay=true"}));
  update_desktop_database(path.parent_path());
  return path;
}

void remove_open_with() {
  fs::path path = applications_file();
  std::error_code ec;
  fs::remove(path, ec);
  // An entry that is already gone counts as removed; other failures throw before the cache is
  // refreshed.
  if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot remove", path, ec);
  update_desktop_database(path.parent_path());
}

bool open_with_registered() {
  std::error_code ec;
  return fs::is_regular_file(applications_file(), ec);
}

void update_desktop_database(const fs::path& folder) {
  auto program = process::which("update-desktop-database");
  if (!program) return;
  try {
    process::run_capture({program->string(), folder.string()}, std::chrono::seconds(10));
  } catch (const std::exception&) {
    // The cache only speeds up the desktop's look-ups; the entry is what counts.
  }
}

}  // namespace vesk::desktop
