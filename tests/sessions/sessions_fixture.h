#pragma once
// A private world for the session store: a home folder, a data root with its
// "sessions" folder, a data folder, and the real secret protection keyed by
// a key file in that home (the keyring is out of reach). Player releases are
// recorded instead of reaching a player.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/sessions/player_release.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

class SessionsWorld : public ::testing::Test {
 protected:
  SessionsWorld() {
    AppFolders folders;
    folders.user_data_root = root.path();
    folders.sessions_dir = root / "sessions";
    folders.documents_dir = root / "documents";
    folders.base_dir = root / "base";
    std::filesystem::create_directories(folders.documents_dir);
    std::filesystem::create_directories(folders.base_dir);
    set_app_folders(folders);
    app_log().reattach(folders.documents_dir / "app.log");
    set_player_release_hook([this](std::string_view motif, const std::optional<std::string>& service) {
      std::lock_guard lock(releases_mutex);
      releases.emplace_back(std::string(motif), service);
    });
  }
  ~SessionsWorld() override {
    set_player_release_hook({});
    set_app_folders({});
  }

  std::filesystem::path sessions_dir() const { return root / "sessions"; }
  std::filesystem::path profile_dir() const { return root / "AuthProfile"; }

  std::vector<std::pair<std::string, std::optional<std::string>>> take_releases() {
    std::lock_guard lock(releases_mutex);
    return std::exchange(releases, {});
  }

  TempDir home, root;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv xdg_data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv no_keyring{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  std::mutex releases_mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> releases;
};

// One Netscape cookie line.
inline std::string cookie_line(const std::string& domain, const std::string& name, const std::string& value) {
  return domain + "\tTRUE\t/\tTRUE\t0\t" + name + "\t" + value + "\n";
}

// A cookie database as a browser keeps it: a table "cookies" with one row
// per (host_key, name).
inline void make_cookie_db(const std::filesystem::path& file,
                           const std::vector<std::pair<std::string, std::string>>& rows) {
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE cookies(host_key TEXT, name TEXT, value TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (const auto& [host, name] : rows) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cookies VALUES (?, ?, 'secret')", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

// The (host_key, name) rows of a cookie database, in rowid order.
inline std::vector<std::pair<std::string, std::string>> cookie_rows(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> rows;
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT host_key, name FROM cookies ORDER BY rowid", -1, &stmt, nullptr);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

}  // namespace vesk::test
