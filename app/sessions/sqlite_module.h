#pragma once
// SQLite in a module of the program's own: <base_dir>/lib/vesk_sqlite.so,
// loaded when the first cookie database is opened, so that a start does not
// load libsqlite3 (app/core/program_module.h). SqliteDb is the one user.
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct SqliteConnection;  // sqlite3, as the module sees it

// The module's entry points, as its function kSqliteModuleEntry gives them.
// Each failure leaves SQLite's own message in `error`.
struct SqliteModule {
  int version = 0;
  // An existing database, never a new one; nullptr on failure.
  SqliteConnection* (*open)(const std::string& file, bool read_only, int busy_ms, std::string& error) = nullptr;
  void (*close)(SqliteConnection* db) = nullptr;
  // One statement with its text parameters bound in order; each column as text, NULL as "".
  bool (*query)(SqliteConnection* db, std::string_view sql, const std::vector<std::string>& params,
                std::vector<std::vector<std::string>>& rows, std::string& error) = nullptr;
  int (*changes)(SqliteConnection* db) = nullptr;
};
// Raised whenever SqliteModule changes: a module of another build is not used.
inline constexpr int kSqliteModuleVersion = 1;
inline constexpr const char* kSqliteModuleFile = "vesk_sqlite.so";
inline constexpr const char* kSqliteModuleEntry = "vesk_sqlite_module";

}  // namespace vesk
