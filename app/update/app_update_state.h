#pragma once
// The one in-memory record of the application's self-update and the page's
// view of it. Every read, write and snapshot holds the record's lock for the
// copy or the update only, never while an event is pushed.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

struct AppUpdateRecord {
  // "idle", "checking", "uptodate", "available", "downloading", "ready", "failed"
  std::string status = "idle";
  std::optional<std::string> version;
  std::vector<std::string> notes;
  long long done = 0;
  long long total = 0;
  std::optional<std::string> error;
  std::optional<double> checked_at;  // seconds since the epoch of the last network check
  std::optional<std::string> path;   // the verified file; never shown to the page
};

class AppUpdateState {
 public:
  // `current_version` gives the running version ("X.Y.Z") or nothing.
  explicit AppUpdateState(std::function<std::optional<std::string>()> current_version);

  AppUpdateRecord record() const;
  // {"status", "current", "version", "notes", "done", "total", "error"}.
  Json snapshot() const;
  std::optional<std::string> current_version() const { return current_version_(); }
  // Applies `change` to the record in one step.
  void update(const std::function<void(AppUpdateRecord&)>& change);

  // Starts a pass: nothing when this caller may go on (the pass is then
  // marked as under way), else the status the pass returns at once (a pass
  // is checking or downloading, or a verified file is ready).
  std::optional<std::string> claim_pass(const std::function<bool(const std::string& path)>& file_exists);
  void release_pass();

 private:
  std::function<std::optional<std::string>()> current_version_;
  mutable std::mutex mutex_;
  AppUpdateRecord record_;
  bool pass_running_ = false;
};

}  // namespace vesk
