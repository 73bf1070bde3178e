/*
 * Keeps the update record behind one mutex and hands out copies, so no caller holds a reference
 * into it. The pass flag shares that mutex, which lets claim_pass test the status and claim the
 * pass in one step. A successful claim must be paired with release_pass.
 */
#include "app/update/app_update_state.h"

namespace vesk {

AppUpdateState::AppUpdateState(std::function<std::optional<std::string>()> current_version)
    : current_version_(std::move(current_version)) {}

AppUpdateRecord AppUpdateState::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

// Works on a copy, so the version callback and the JSON building run after the lock is released.
Json AppUpdateState::snapshot() const {
  AppUpdateRecord r = record();
  std::optional<std::string> current = current_version_ ? current_version_() : std::nullopt;
  Json j = Json::object();
  j["status"] = r.status;
  j["current"] = current ? Json(*current) : Json(nullptr);
  j["version"] = r.version ? Json(*r.version) : Json(nullptr);
  j["notes"] = r.notes;
  j["done"] = r.done;
  j["total"] = r.total;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

// The change runs with the mutex held and the mutex is not recursive, so it must not call back
// into this object.
void AppUpdateState::update(const std::function<void(AppUpdateRecord&)>& change) {
  std::lock_guard lock(mutex_);
  change(record_);
}

std::optional<std::string> AppUpdateState::claim_pass(const std::function<bool(const std::string&)>& file_exists) {
  std::lock_guard lock(mutex_);
  if (record_.status == "checking" || record_.status == "downloading") return record_.status;
  // A ready record whose file has vanished falls through, so a new pass can fetch it again.
  if (record_.status == "ready" && record_.path && file_exists(*record_.path)) return std::string("ready");
  // Another pass between its start and its move to "checking" (restoring a
  // stored update): this one leaves the work to it.
  if (pass_running_) return record_.status;
  pass_running_ = true;
  return std::nullopt;
}

void AppUpdateState::release_pass() {
  std::lock_guard lock(mutex_);
  pass_running_ = false;
}

}  // namespace vesk
