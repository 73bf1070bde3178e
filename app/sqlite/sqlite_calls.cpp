// The module that drives SQLite for the program (app/sessions/sqlite_module.h).
#include <sqlite3.h>

#include <memory>

#include "app/sessions/sqlite_module.h"

namespace vesk {
namespace {

sqlite3* handle(SqliteConnection* db) { return reinterpret_cast<sqlite3*>(db); }

SqliteConnection* open(const std::string& file, bool read_only, int busy_ms, std::string& error) {
  sqlite3* db = nullptr;
  // With no create flag, a missing file is an error and not a new database. NOMUTEX means that one
  // connection must not be used by two threads at once.
  int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the close. A failed open
    // usually still returns a handle that must be closed; without one, the text comes from the
    // code.
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, busy_ms);
  return reinterpret_cast<SqliteConnection*>(db);
}

// SQLite refuses to close a connection with unfinished statements; query() finalizes its own
// before it returns.
void close(SqliteConnection* db) { sqlite3_close(handle(db)); }

bool query(SqliteConnection* connection, std::string_view sql, const std::vector<std::string>& params,
           std::vector<std::vector<std::string>>& rows, std::string& error) {
  sqlite3* db = handle(connection);
  auto failed = [&] {
    error = sqlite3_errmsg(db);
    return false;
  };
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) return failed();
  // Finalizes on every return path; failed() has copied the message by then.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1. TRANSIENT makes it copy the text.
    if (sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      return failed();
    }
  }
  rows.clear();
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    // Rows read before the failure stay in `rows`, so the caller must go by the return value.
    if (rc != SQLITE_ROW) return failed();
    std::vector<std::string> row;
    int columns = sqlite3_column_count(raw);
    for (int c = 0; c < columns; ++c) {
      // The text is fetched before its size, because the fetch may convert the value and change
      // its byte count. NULL comes back as an empty string.
      const unsigned char* text = sqlite3_column_text(raw, c);
      int size = sqlite3_column_bytes(raw, c);
      row.emplace_back(text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
                            : std::string());
    }
    rows.push_back(std::move(row));
  }
  return true;
}

int changes(SqliteConnection* db) { return sqlite3_changes(handle(db)); }

constexpr SqliteModule kModule{kSqliteModuleVersion, open, close, query, changes};

}  // namespace
}  // namespace vesk

// C linkage keeps the symbol name unmangled for lookup by name. The table is static, so callers
// must not free it.
extern "C" __attribute__((visibility("default"))) const vesk::SqliteModule* vesk_sqlite_module() {
  return &vesk::kModule;
}
