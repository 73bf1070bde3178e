/*
 * Writes the sessions index and snapshot files. A change starts by reading the index for update,
 * which sets a damaged file aside, and ends by writing the whole index back. The caller must hold
 * the index lock across both steps; the lock taken inside each one covers that step alone.
 */
#include "app/sessions/session_store.h"

#include <chrono>

#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/sessions/player_release.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

fs::path index_path() { return app_folders().sessions_dir / kSessionsIndexName; }

bool is_blank(std::string_view bytes) { return trim(bytes).empty(); }

// The new name stays in the same folder, so this is a plain rename, and the nanosecond stamp keeps
// earlier damaged copies from being overwritten.
void keep_damaged_index_aside(const fs::path& file) {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  fs::path aside = file.parent_path() / ("index.corrupted-" + std::to_string(ns) + ".json");
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    app_log().error("Damaged sessions index could not be kept aside: " + ec.message());
  } else {
    app_log().warning("Damaged sessions index kept aside as " + aside.filename().string());
  }
}

}  // namespace

// Recursive, so a writer that already holds it can call the read and write functions below, which
// take it again.
std::recursive_mutex& sessions_index_lock() { return json_file_lock(index_path()); }

Json read_sessions_index_for_update() {
  std::lock_guard lock(sessions_index_lock());
  fs::path file = index_path();
  std::error_code ec;
  // Only a damaged file is moved; anything else in its place makes the write fail.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return Json::object();
  auto bytes = read_file_bytes(file);
  // An empty or whitespace-only file has no entries to lose, so it counts as an empty index and is
  // not kept aside.
  if (bytes && is_blank(*bytes)) return Json::object();
  if (bytes) {
    if (auto index = parse_sessions_index(*bytes)) return std::move(*index);
  }
  // Reached when the bytes do not parse as an index and also when the file could not be read.
  keep_damaged_index_aside(file);
  return Json::object();
}

bool ensure_sessions_dir() {
  const fs::path& dir = app_folders().sessions_dir;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // create_directories also returns false, with no error, when the directory already exists, for
  // instance because another thread has just made it. Only false with an error is a failure.
  if (!fs::create_directories(dir, ec) && ec) return false;
  fs::permissions(dir, fs::perms::owner_all, ec);
  return fs::is_directory(dir, ec);
}

bool write_snapshot_file(const fs::path& file, std::string_view blob) { return write_file_atomic(file, blob).ok; }

bool write_sessions_index(const Json& index, bool release_player, const std::optional<std::string>& service) {
  {
    std::lock_guard lock(sessions_index_lock());
    if (!ensure_sessions_dir()) return false;
    if (!write_file_atomic(index_path(), to_indented_json(index)).ok) return false;
  }
  // Asked only after the new index is on disk, so a player that reads the sessions again finds the
  // change.
  if (release_player) release_waiting_player("compte", service);
  return true;
}

}  // namespace vesk
