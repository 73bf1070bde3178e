#pragma once
// The body of a job's worker thread: a loop of at most three tries, each one
// child process whose merged output is classified line by line, turned into
// log lines, progress and output events, and then offered to the retry
// ladder; after the last try, the run's outcome and its one completion event.
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/job_engine.h"
#include "app/jobs/job_progress.h"

namespace vesk::jobs {

class JobWorker {
 public:
  JobWorker(JobEngine& engine, std::string binary_path, ArgList args_list, RunCommandOptions options);
  // Runs the whole job; never throws. Marking the worker done is its last step.
  void run() noexcept;

 private:
  void prepare();
  void run_try();
  // One output line; false when a rule stopped the try.
  bool handle_line(const std::string& line);
  // Decides whether another try runs (with `cmd_` changed for it).
  bool ladder();
  void finish();
  void fail(const std::exception& e) noexcept;
  void strip_cookie_options(bool note_auth_profile);
  std::optional<std::string> fallback_url() const;
  GalleryFallbackOptions gallery_options(bool all) const;

  JobEngine& e_;
  const std::string binary_path_;
  const ArgList args_list_;
  const RunCommandOptions o_;

  // Job-wide values.
  ArgList cmd_;
  const bool is_ytdlp_;
  bool output_already_exists_ = false;
  const bool skip_ytdlp_for_confirmed_gallery_;
  const int max_retries_;
  int current_try_ = 0;
  int stream_copy_retries_ = 0;
  int settings_retries_ = 0;
  bool gpu_fallback_done_ = false;
  bool used_auth_profile_ = false;
  bool targets_youtube_ = false;
  bool targets_instagram_ = false;
  std::optional<std::string> info_json_retry_url_;
  ArgList original_cookie_args_;
  bool instagram_rate_limited_ = false;
  bool tried_youtube_session_ = false;
  bool youtube_403_retry_done_ = false;
  ProgressDetector progress_;

  // Values of the current try.
  ProcHandle child_;
  bool should_retry_without_cookies_ = false;
  bool should_retry_with_auth_profile_ = false;
  bool should_retry_with_youtube_session_ = false;
  bool info_json_stale_ = false;
  bool is_using_cookies_ = false;
  bool has_load_info_json_ = false;
  ArgList startup_lines_;      // non-empty lines, right-trimmed, lower case
  ArgList startup_lines_raw_;  // the same lines as they came
};

}  // namespace vesk::jobs
