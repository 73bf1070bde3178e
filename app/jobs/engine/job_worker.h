#pragma once
// The body of a job's worker thread: a loop of at most three tries, each one
// child process whose merged output is classified line by line, turned into
// log lines, progress and output events, and then offered to the retry
// rules; after the last try, the run's outcome and its one completion event.
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/engine/job_engine.h"
#include "app/jobs/engine/job_progress.h"

namespace vesk::jobs {

class JobWorker {
 public:
  JobWorker(JobEngine& engine, std::string binary_path, ArgList args_list, RunCommandOptions options);
  // Runs the whole job; never throws. Marking the worker done is its last step.
  void run() noexcept;

 private:
  // One output line: its text (right-trimmed) and the same in lower case.
  struct Line {
    const std::string& text;
    const std::string& lower;
  };
  // How the worker's last step ended, before the record settles it.
  enum class Ending { ConfirmedGallery, Cancelled, Child, NoChild };
  // What the try that just ended leaves for the retry rules.
  struct TryEnd {
    bool failed = false;   // a status other than 0, and no cancel
    bool blocked = false;  // the site refused the client
  };
  // One retry rule (job_retry_rules.cpp): when it applies after a try, the
  // command of the next try (nothing: no retry after all), the job-log line
  // it writes and what it notes (counters, caches) once chosen.
  struct RetryRule {
    bool (*applies)(JobWorker&, const TryEnd&);
    std::optional<ArgList> (*rebuild)(const JobWorker&);
    const char* log_line;      // or nullptr
    void (*note)(JobWorker&);  // or nullptr
  };
  static const std::vector<RetryRule>& retry_rules();

  void prepare();
  void run_try();
  // One output line; false when a rule stopped the try.
  bool handle_line(const std::string& line);
  // The rules that stop a try at one of its lines (each logs why).
  bool stops_for_site_block(const Line& line);
  bool stops_for_instagram_limit(const Line& line);
  bool stops_for_cookie_failure(const Line& line);
  bool stops_for_outdated_ytdlp(const Line& line);
  bool stops_for_youtube_login(const Line& line);
  bool stops_for_access_denied(const Line& line);
  void note_anonymous_rate_limit(const Line& line);
  // Walks the retry rules; true when another try runs (with `cmd_` changed for it).
  bool ladder();
  TryEnd try_end() const;
  // Parts of the retry rules.
  void forget_cached_metadata();
  void note_gpu_fallback();
  void drop_failed_try_output() const;
  ArgList with_youtube_session_cookies() const;
  ArgList with_auth_profile_cookies() const;
  // After the last try: the run's code, settled by the record, then the
  // completion event when the run ends the job.
  void finish();
  // A confirmed gallery runs gallery-dl alone; its code.
  int run_confirmed_gallery();
  // The last child's code after the output checks and the gallery fallback;
  // nothing when no child ran.
  std::optional<int> finish_child();
  // ffmpeg's refusal to overwrite, or the empty file a failed run left; the code.
  int check_ffmpeg_output(int code);
  // The files a run that succeeded made, to the page (when it announces them).
  void announce_outputs(int code);
  // A run stopped by a full disk: what it wrote so far goes, so the space
  // comes back (a file that was there before the job stays).
  void remove_writes_of_full_disk(int code);
  // gallery-dl after a failed yt-dlp run on a gallery site; the new code.
  int fall_back_to_gallery(int code);
  void remove_cleanup_input(Ending ending);
  void fail(const std::exception& e) noexcept;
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
