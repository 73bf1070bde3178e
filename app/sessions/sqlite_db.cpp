/*
 * Runs SQLite through a table of functions from a separately loaded module. The first open loads
 * and checks the table; each SqliteDb then keeps a pointer to it for its calls. A failed load,
 * open or query leaves here as SqliteError.
 */
#include "app/sessions/sqlite_db.h"

#include <atomic>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/program_module.h"
#include "app/sessions/sqlite_module.h"

namespace vesk {
namespace {

bool accept(const void* table) {
  const auto* m = static_cast<const SqliteModule*>(table);
  // The version is compared first, since the other members can be relied on only when the layout
  // matches.
  return m->version == kSqliteModuleVersion && m->open && m->close && m->query && m->changes;
}

// Kept loaded for the process once found; a failed load is tried again on the next open.
const SqliteModule& sqlite_module() {
  static std::mutex mutex;
  static std::atomic<const SqliteModule*> loaded{nullptr};
  if (const SqliteModule* module = loaded.load()) return *module;
  std::lock_guard lock(mutex);
  // Another thread may have finished loading while this one waited for the mutex.
  if (const SqliteModule* module = loaded.load()) return *module;
  std::string why;
  const void* table = load_program_module(app_folders().base_dir, kSqliteModuleFile, kSqliteModuleEntry, accept, &why);
  if (!table) throw SqliteError("no SQLite: " + why);
  loaded = static_cast<const SqliteModule*>(table);
  return *loaded.load();
}

}  // namespace

SqliteDb::SqliteDb(const std::filesystem::path& file, Mode mode, std::chrono::milliseconds busy)
    : sqlite_(&sqlite_module()) {
  std::string error;
  db_ = sqlite_->open(file.string(), mode == Mode::ReadOnly, static_cast<int>(busy.count()), error);
  // A throwing constructor skips the destructor, so close never gets this null connection.
  if (!db_) throw SqliteError(error);
}

SqliteDb::~SqliteDb() { sqlite_->close(db_); }

std::vector<std::vector<std::string>> SqliteDb::query(std::string_view sql, const std::vector<std::string>& params) {
  std::vector<std::vector<std::string>> rows;
  std::string error;
  if (!sqlite_->query(db_, sql, params, rows, error)) throw SqliteError(error);
  return rows;
}

int SqliteDb::changes() const { return sqlite_->changes(db_); }

}  // namespace vesk
