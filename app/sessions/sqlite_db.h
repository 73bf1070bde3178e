#pragma once
// A small RAII layer over SQLite's C API for the login profile's cookie
// database: one connection, statements with bound text parameters, errors
// as exceptions carrying SQLite's own message. SQLite itself is in a module
// loaded on the first open (app/sessions/sqlite_module.h); without it an
// open fails with SqliteError.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct SqliteModule;
struct SqliteConnection;

struct SqliteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SqliteDb {
 public:
  enum class Mode { ReadOnly, ReadWrite };

  // Opens an existing database (never creates one); waits up to `busy` for a
  // lock another connection holds. Throws SqliteError.
  SqliteDb(const std::filesystem::path& file, Mode mode, std::chrono::milliseconds busy = std::chrono::seconds(5));
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs one statement with its text parameters bound in order; returns the
  // rows (each column as text, NULL as ""). Throws SqliteError.
  std::vector<std::vector<std::string>> query(std::string_view sql, const std::vector<std::string>& params = {});

  // Rows changed by the last statement.
  int changes() const;

 private:
  const SqliteModule* sqlite_ = nullptr;
  SqliteConnection* db_ = nullptr;
};

}  // namespace vesk
