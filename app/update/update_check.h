#pragma once
// One pass of the application's self-update: a stored verified update is
// announced without network; otherwise the signed manifest is fetched and
// verified, a newer release is offered and, when asked, downloaded and
// verified. Each change of the record is reported through `on_change` with a
// fresh snapshot. Runs on the caller's thread (never the GUI thread).
#include <filesystem>
#include <functional>
#include <string>

#include "app/core/json.h"
#include "app/tools/https.h"
#include "app/update/app_update_state.h"
#include "app/update/update_download.h"

namespace vesk {

// The sentences shown after a failed download.
inline constexpr const char* kUpdateMismatchSentence = "The download didn't match its signature, so it was deleted.";
inline constexpr const char* kUpdateFailedSentence = "Couldn't download the update. Vesk tries again later.";
// Shown when the build has no update server or key: nothing is fetched.
inline constexpr const char* kUpdateOffSentence = "Updates are off: this build names no update server.";

struct UpdateCheckOptions {
  // The manifest's body; throws on any failure. Default:
  // https_manifest_fetch(origin).
  std::function<std::string(const std::string& url)> fetch;
  // The release download. Default: https_update_opener(origin).
  UpdateOpener opener;
  // Default (also when empty): user_data_root/update.
  std::filesystem::path dest_dir;
  std::function<void(const Json& snapshot)> on_change;
  // checked_at of this pass; 0 means the current time.
  double now = 0;
  bool download = true;
  // Default: app_update_origin() and update_public_key().
  std::optional<std::string> origin;
  std::optional<std::string> public_key;
  // Wall clock in seconds for the progress throttle (tests give their own).
  std::function<double()> clock;
  // The browser extension's copy (packaged builds): reinstalled from what
  // an earlier pass kept, before any network access; updated from the
  // payload once its signature is verified. Both report their own failures;
  // an error the update lets through ends the pass ("failed", back at idle).
  std::function<void(const std::filesystem::path& dest_dir)> restore_extension;
  std::function<void(const Json& payload, const std::filesystem::path& dest_dir, const UpdateOpener& opener,
                     const std::string& origin)>
      update_extension;
};

// A signed latest.json is a few kilobytes: a version, one entry per system and
// a dozen note lines. The cap leaves it ample room and still ends an endless
// body early; the deadline is the check's 20 s.
inline constexpr HttpBounds kManifestBounds{std::chrono::seconds(20), 1ULL << 20};

// The manifest's HTTPS GET (User-Agent "Vesk-updater", the release service's
// Accept header) within `bounds`; a redirect outside `origin` is refused.
std::function<std::string(const std::string& url)> https_manifest_fetch(std::string origin,
                                                                        HttpBounds bounds = kManifestBounds);

// Returns "checking", "downloading" (another pass is under way), "ready",
// "offline", "unsigned", "uptodate", "available" or "failed".
std::string run_app_update_check(AppUpdateState& state, UpdateCheckOptions options = {});

}  // namespace vesk
