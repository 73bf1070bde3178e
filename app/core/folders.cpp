/*
 * Works out where the process keeps its data and holds the result for other code to read.
 * derive_app_folders goes in a fixed order: the packaged move settles the data root, the
 * environment may then redirect documents_dir, and the folders are created last. It only returns a
 * record; app_folders shows that record once set_app_folders has copied it into the single
 * process-wide object.
 */
#include "app/core/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/core/private_folders.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

std::mutex& folders_mutex() {
  static std::mutex m;
  return m;
}

// Allocated once and never deleted, so references from app_folders() stay valid while static
// objects are destroyed at exit.
AppFolders& folders_storage() {
  static AppFolders* f = new AppFolders();
  return *f;
}

// A missing path gives false, so the migration neither removes nor renames it.
bool is_empty_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && fs::directory_iterator(p, ec) == fs::directory_iterator();
}

}  // namespace

const AppFolders& app_folders() { return folders_storage(); }

void set_app_folders(const AppFolders& folders) {
  std::lock_guard lock(folders_mutex());
  folders_storage() = folders;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path home_dir() {
  std::string home = env_or_empty("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path get_base_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable link the working directory stands in for the program's folder.
  if (ec || exe.empty()) return fs::current_path(ec);
  return exe.parent_path();
}

fs::path legacy_data_root(const fs::path& home) { return home / "Documents" / "Vesk Legacy"; }

fs::path migrate_legacy_data_root(const fs::path& new_root, const fs::path& old_root) {
  fs::path marker = new_root / kLegacyMigrationMarker;
  std::error_code ec;
  try {
    // The marker inside the new root makes the move happen once, even if a folder with the old
    // name appears again.
    if (!fs::is_directory(old_root) || fs::exists(marker)) return new_root;
    if (is_empty_folder(new_root)) {
      fs::remove(new_root);
    } else if (fs::is_directory(new_root)) {
      fs::path parent = new_root.parent_path();
      std::string name = new_root.filename().string();
      fs::path aside = parent / (name + " (before migration)");
      // symlink_status does not follow links, so a dangling link also counts as a taken name. For
      // "Vesk" the tries are "Vesk (before migration)", then "Vesk (before migration 2)".
      for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n)
        aside = parent / (name + " (before migration " + std::to_string(n) + ")");
      fs::rename(new_root, aside);
    }
    fs::rename(old_root, new_root);
    std::ofstream touch(marker);
    if (!touch) throw fs::filesystem_error("cannot create marker", marker, std::make_error_code(std::errc::io_error));
    return new_root;
  } catch (const fs::filesystem_error&) {
    // If the move failed, the old folder is still there and stays in use. If only the marker
    // failed, the old folder is already gone and the new root is returned.
    return fs::is_directory(old_root, ec) ? old_root : new_root;
  }
}

AppFolders derive_app_folders(const fs::path& data_root, const fs::path& home, bool packaged) {
  AppFolders f;
  f.legacy_data_root = legacy_data_root(home);
  f.user_data_root = data_root;
  // Must come before bin is created below, or the new root would no longer be empty and would be
  // set aside.
  if (packaged) f.user_data_root = migrate_legacy_data_root(f.user_data_root, f.legacy_data_root);
  std::string override_dir = env_or_empty("VESK_DATA_DIR");
  f.documents_dir = override_dir.empty() ? f.user_data_root : fs::path(override_dir);
  create_private_directories(f.documents_dir);
  f.persistent_bin_dir = f.user_data_root / "bin";
  create_private_directories(f.persistent_bin_dir);
  f.log_file = f.documents_dir / "app.log";
  f.sessions_dir = f.user_data_root / "sessions";
  return f;
}

}  // namespace vesk
