#include "app/sessions/sqlite_db.h"

#include <memory>

namespace vesk {

SqliteDb::SqliteDb(const std::filesystem::path& file, Mode mode, std::chrono::milliseconds busy) {
  int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(message);
  }
  sqlite3_busy_timeout(db_, static_cast<int>(busy.count()));
}

SqliteDb::~SqliteDb() { sqlite3_close(db_); }

void SqliteDb::fail() const { throw SqliteError(sqlite3_errmsg(db_)); }

std::vector<std::vector<std::string>> SqliteDb::query(std::string_view sql, const std::vector<std::string>& params) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) fail();
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  for (size_t i = 0; i < params.size(); ++i) {
    if (sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      fail();
    }
  }
  std::vector<std::vector<std::string>> rows;
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail();
    std::vector<std::string> row;
    int columns = sqlite3_column_count(raw);
    for (int c = 0; c < columns; ++c) {
      const unsigned char* text = sqlite3_column_text(raw, c);
      int size = sqlite3_column_bytes(raw, c);
      row.emplace_back(text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
                            : std::string());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int SqliteDb::changes() const { return sqlite3_changes(db_); }

}  // namespace vesk
