#pragma once
// The card of a gallery post, gathered without downloading anything: its
// caption, its photos (URLs and sizes), its videos and the position numbers
// by which gallery-dl selects single files. gallery-dl runs in simulation
// mode with its JSON message dump; identical previews (same link, options and
// cookies) share one run and a successful run is reused for ten minutes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/jobs/engine/gallery_fallback.h"
#include "app/jobs/engine/gallery_probe_run.h"
#include "app/jobs/gallery/gallery_output.h"
#include "app/sites/run_memo.h"

namespace vesk::jobs {

// One line of the job log.
using JobLogLine = std::function<void(std::string_view line)>;

class GalleryPreviews {
 public:
  // `runs` is the shared memo of probe runs; `job_log` and
  // `mark_session_invalid` report a login wall.
  GalleryPreviews(CoalescedRuns& runs, JobLogLine job_log, MarkSessionInvalid mark_session_invalid);

  // The preview record of `url`. `cookies_txt`: the cookies to send (an empty
  // text counts as none; without one the synced snapshot, then the login
  // profile or a browser on disk); `quoted` asks for a quoted post's media
  // too. Failure records carry "error" "Timeout", "login_required" or the
  // text of an unexpected run error; errors of the snapshot lookup reach the
  // caller.
  Json get_gallery_post_preview(const std::string& url, const std::optional<std::string>& cookies_txt = std::nullopt,
                                bool quoted = false);

  std::chrono::milliseconds timeout = kGalleryProbeTimeout;

 private:
  CoalescedRuns& runs_;
  JobLogLine job_log_;
  MarkSessionInvalid mark_session_invalid_;
};

}  // namespace vesk::jobs
