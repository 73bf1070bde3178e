#pragma once
// The application's folders, derived once at start-up and fixed afterwards.
//   user_data_root      persistent data root ("Vesk" under XDG_DATA_HOME)
//   documents_dir       settings, history, logs, caches (VESK_DATA_DIR moves it)
//   persistent_bin_dir  downloaded tools, always under user_data_root
//   sessions_dir        cookie snapshots, always under user_data_root
//   base_dir            the program's own folder (page, assets, shipped tools)
#include <filesystem>
#include <string>

namespace vesk {

struct AppFolders {
  std::filesystem::path base_dir;
  std::filesystem::path legacy_data_root;
  std::filesystem::path user_data_root;
  std::filesystem::path documents_dir;
  std::filesystem::path persistent_bin_dir;
  std::filesystem::path log_file;
  std::filesystem::path sessions_dir;
};

inline constexpr const char* kLegacyMigrationMarker = ".migrated_from_legacy_name";

// The folders of this process. Empty paths until set_app_folders() ran.
const AppFolders& app_folders();
// Called once by the start-up sequence (and by tests before using a store).
void set_app_folders(const AppFolders& folders);

// The folder holding the running executable.
std::filesystem::path get_base_dir();

// "~/Documents/Vesk Legacy".
std::filesystem::path legacy_data_root(const std::filesystem::path& home);

// Moves the former product's data folder into place once (packaged builds).
// Returns the folder to use as user_data_root.
std::filesystem::path migrate_legacy_data_root(const std::filesystem::path& new_root,
                                               const std::filesystem::path& old_root);

// Steps 1-6 of the derivation: computes the data folders from `data_root`
// (identity::data_root of the home folder), performs the legacy
// move when `packaged`, and creates documents_dir and persistent_bin_dir.
// Throws std::filesystem::filesystem_error when a folder cannot be created.
// base_dir is left empty; the caller sets it later in the load sequence.
AppFolders derive_app_folders(const std::filesystem::path& data_root, const std::filesystem::path& home, bool packaged);

// The user's home folder: HOME, else the password database.
std::filesystem::path home_dir();

// Value of an environment variable, "" when unset.
std::string env_or_empty(const char* name);

}  // namespace vesk
