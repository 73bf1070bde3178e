#pragma once
// The application's folders, derived once at start-up and fixed afterwards.
//   USER_DATA_ROOT      persistent data root ("Vesk" under XDG_DATA_HOME)
//   DOCUMENTS_DIR       settings, history, logs, caches (VESK_DATA_DIR moves it)
//   PERSISTENT_BIN_DIR  downloaded tools, always under USER_DATA_ROOT
//   SESSIONS_DIR        cookie snapshots, always under USER_DATA_ROOT
//   BASE_DIR            the program's own folder (page, assets, shipped tools)
#include <filesystem>
#include <string>

namespace vesk {

struct AppFolders {
  std::filesystem::path BASE_DIR;
  std::filesystem::path LEGACY_DATA_ROOT;
  std::filesystem::path USER_DATA_ROOT;
  std::filesystem::path DOCUMENTS_DIR;
  std::filesystem::path PERSISTENT_BIN_DIR;
  std::filesystem::path LOG_FILE;
  std::filesystem::path SESSIONS_DIR;
};

inline constexpr const char* LEGACY_MIGRATION_MARKER = ".migrated_from_legacy_name";

// The folders of this process. Empty paths until set_app_folders() ran.
const AppFolders& app_folders();
// Called once by the start-up sequence (and by tests before using a store).
void set_app_folders(const AppFolders& folders);

// The folder holding the running executable.
std::filesystem::path get_base_dir();

// "~/Documents/Vesk Legacy".
std::filesystem::path legacy_data_root(const std::filesystem::path& home);

// Moves the former product's data folder into place once (packaged builds).
// Returns the folder to use as USER_DATA_ROOT.
std::filesystem::path _migrate_legacy_data_root(const std::filesystem::path& new_root,
                                                const std::filesystem::path& old_root);

// Steps 1-6 of the derivation: computes the data folders from `data_root`
// (plateforme_identite::data_root of the home folder), performs the legacy
// move when `packaged`, and creates DOCUMENTS_DIR and PERSISTENT_BIN_DIR.
// Throws std::filesystem::filesystem_error when a folder cannot be created.
// BASE_DIR is left empty; the caller sets it later in the load sequence.
AppFolders derive_app_folders(const std::filesystem::path& data_root,
                              const std::filesystem::path& home, bool packaged);

// The user's home folder: HOME, else the password database.
std::filesystem::path home_dir();

// Value of an environment variable, "" when unset.
std::string env_or_empty(const char* name);

}  // namespace vesk
