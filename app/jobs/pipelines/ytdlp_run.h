#pragma once
// The yt-dlp run builder: the page's yt-dlp command text (and the fetch phase
// of every download pipeline) becomes one job of the job engine. The page's
// options are checked against the allowlist; the run's cookie source is
// chosen and written to a private cookie file; the link is replaced by the
// metadata that the information command already extracted when it may be
// reused; the JavaScript runtime (when this yt-dlp knows the option) and
// YouTube's extractor arguments are put in front; the links go after "--".
// It starts no process itself and returns the launcher's result at once.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "app/jobs/engine/job_engine.h"

namespace vesk::jobs {

inline const std::vector<std::string> kYoutubeSabrExtractorArgs = {"--extractor-args",
                                                                   "youtube:player_client=default,visionos"};

struct YtdlpRunRequest {
  std::string args;                      // the page's arguments, without the program name
  std::vector<std::string> own_options;  // options a pipeline puts in front itself (not page input)
  bool signal_completion = true;
  bool announce_outputs = true;  // false: the fetch of a pipeline, whose files are its pieces
  std::pair<double, double> progress_range{0, 100};
  std::optional<std::string> cookies_txt;  // Netscape cookies the browser extension sent
  std::optional<std::string> gallery_dl_range;
  bool confirmed_image_gallery = false;
  std::optional<int> gallery_expected_count;
  bool gallery_images_only = false;
  bool gallery_convert_to_temp = false;
  std::optional<std::string> gallery_title;
};

// What the builder hands to the launcher.
struct YtdlpRunPlan {
  std::string program;
  std::string text;
  RunCommandOptions options;
};

// The yt-dlp the runs start: the start-up ytdlp_path (VESK_YTDLP_BIN in tests).
std::string ytdlp_program();

// Everything but the hand-over: cookie files written, job-log lines sent.
// Throws what the neighbours throw (cookie choice, cache lookups).
YtdlpRunPlan plan_ytdlp_run(JobEngine& jobs, const YtdlpRunRequest& request);

// The launcher's result: {"ok": true} once the worker runs; a refusal
// ({"ok": false...}, with its job-log line, and the failed completion when
// the run signals it) for an option outside the allowlist or whatever the
// launcher refuses. The run's cookie file never outlives a refusal.
Json run_ytdlp(JobEngine& jobs, const YtdlpRunRequest& request);

}  // namespace vesk::jobs
