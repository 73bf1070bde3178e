#pragma once
// The job engine: runs one external command (yt-dlp or ffmpeg) at a time on
// a worker thread, streams its output to the page's job log, turns it into
// progress, retries known failures, and pauses, resumes or cancels the whole
// process tree. Every job ends with exactly one completion event.
//
// A job is "in progress" from its launch (or begin_job() for a conversion
// that runs its own steps) until its completion event, a cancel, or the short
// failure completion of a pipeline. Cancel and pause act only on a job in
// progress, so a late click never signals an ended job's process, never
// removes its finished output and never sends a second completion.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "app/core/page_channel.h"
#include "app/jobs/engine/gallery_fallback.h"
#include "app/jobs/engine/job_log.h"
#include "app/jobs/engine/job_state.h"
#include "app/jobs/recovery/encoder_recovery.h"
#include "app/sessions/cookie_sources.h"

namespace vesk::jobs {

// The options of one run (everything but the tool and its argument text).
struct RunCommandOptions {
  bool signal_completion = true;  // false: a pipeline phase; the pipeline ends the job
  // false: the files this run makes are a pipeline's pieces, not the job's
  // files (the pipeline names those itself), so no onOutputDetected.
  bool announce_outputs = true;
  std::pair<double, double> progress_range{0, 100};  // share of the page's progress bar
  std::optional<std::string> cleanup_input_path;     // temporary source removed when the job ends
  std::optional<std::string> cleanup_cookies_path;   // temporary cookie file of this run
  std::optional<std::string> gallery_dl_range;
  bool confirmed_image_gallery = false;  // run no yt-dlp: straight to the gallery fallback
  std::optional<int> gallery_expected_count;
  bool gallery_images_only = false;
  bool gallery_convert_to_temp = false;
  std::string auth_source = kAuthSourceNone;
  std::optional<std::string> info_json_fallback_url;  // link behind a cached --load-info-json file
  std::optional<std::string> info_json_fallback_key;
  std::optional<std::string> gallery_title;
  std::optional<std::string> youtube_session_path;  // cookie file for the login-required retry
};

// Services of other parts of the program that a job calls; tests replace them.
struct JobNeighbours {
  // Adds a started command line to the page's list of commands run.
  std::function<void(const std::vector<std::string>&)> record_run_command;
  std::function<bool(JobEngine&, const std::string&, const std::vector<std::string>&, const GalleryFallbackOptions&)>
      try_gallery_dl_fallback = run_gallery_dl_fallback;
  std::function<bool(const std::optional<std::string>&)> is_gallery_dl_capable_domain =
      vesk::is_gallery_dl_capable_domain;
  // Reports a session the gallery-dl fallback saw refused (a login wall).
  MarkSessionInvalid mark_session_invalid;
  using Rebuilder = std::function<std::optional<ArgList>(const ArgList&, const ArgList&)>;
  Rebuilder stream_copy_reencode_args = jobs::stream_copy_reencode_args;
  Rebuilder gpu_encoder_cpu_fallback_args = jobs::gpu_encoder_cpu_fallback_args;
  Rebuilder encoder_settings_fallback_args = jobs::encoder_settings_fallback_args;
};

// Waits of cancel, pause and resume; tests shorten them.
struct JobTimeouts {
  std::chrono::milliseconds process_started{2000};    // for a job being launched
  std::chrono::milliseconds terminate_grace{1000};    // the job's process after SIGTERM
  std::chrono::milliseconds descendants_grace{1000};  // all descendants together
  std::chrono::milliseconds after_kill{5000};         // a killed process that does not end is an error
  std::chrono::milliseconds before_cancel_event{100};
};

class JobEngine {
 public:
  // `record_run_command` adds each started command line to the page's list
  // of commands run.
  explicit JobEngine(const PageEvents& page,
                     std::function<void(const std::vector<std::string>&)> record_run_command = {});
  // Stops a job still running (its process tree is killed) and waits for its worker.
  ~JobEngine();
  JobEngine(const JobEngine&) = delete;
  JobEngine& operator=(const JobEngine&) = delete;

  JobNeighbours neighbours;
  JobTimeouts timeouts;

  // ---- launcher ----
  // Starts `binary_path` with the arguments of `arg_string` as the current
  // job and returns at once: {"ok": true}; {"ok": false} when the text cannot
  // be split; {"ok": false, "error": "unsafe option blocked"} for an injected
  // yt-dlp option; {"ok": false, "error": ...} while another worker runs.
  Json run_command(const std::string& binary_path, const std::string& arg_string,
                   const RunCommandOptions& options = {});
  // The refusal of a yt-dlp run that carries an injected option (`argument`,
  // as found): app.log and job-log lines naming the option, the failed
  // completion when `options` signal it, the run's cookie file removed;
  // {"ok": false, "error": "unsafe option blocked"}. The run builder's
  // allowlist refuses through it too.
  Json refuse_unsafe_option(const std::string& argument, const RunCommandOptions& options);

  // ---- job log and completion ----
  void js_append_log(std::string_view line) { log_.js_append_log(line); }
  std::vector<std::string> job_log_tail() const { return log_.job_log_tail(); }
  void log_job_start(std::string_view command) { log_.log_job_start(command); }
  void log_job_end(int code) { log_.log_job_end(code); }
  std::optional<double> job_started_at() const { return log_.job_started_at(); }
  // Ends the job: the end record, onProgress(100) unless cancelled, then
  // onComplete(success, "", cancelled, gallery files, block reason).
  void js_download_finished(int code);
  // For conversions that run their own steps: silent (and takes the
  // request) when a cancel has already ended the job.
  void js_download_finished_unless_cancelled(int code);
  // The short completion of a pipeline that failed before any run:
  // onComplete(false, "", false).
  void js_pipeline_failed();
  // Pushes one page event (dropped while there is no window).
  void call_react_callback(std::string_view name, const std::vector<Json>& args = {}) const {
    page_.call_react_callback(name, args);
  }
  const PageEvents& page() const { return page_; }

  // ---- the job's state (app/jobs/engine/job_state.h) ----
  // A copy of the whole record.
  JobSnapshot state() const { return state_.snapshot(); }
  // The record's transitions and reads, for the parts of a job (and tests).
  JobState& record() { return state_; }
  const JobState& record() const { return state_; }
  bool job_in_progress() const { return state_.in_progress(); }
  // A child of the current job started (or it starts none, or it ended) within `timeout`.
  bool wait_child_started(std::chrono::milliseconds timeout) const { return state_.wait_child_started(timeout); }
  // The worker of the last launch ended within `timeout`. A pipeline phase
  // (signal_completion = false) waits for it, then reads state().last_run.
  bool wait_worker_done(std::chrono::milliseconds timeout) const { return state_.wait_worker_done(timeout); }
  void wait_worker_done() const { state_.wait_worker_done(); }

  // Begins a job that does not go through run_command (a conversion that
  // runs its own steps); `cleanup` is what a cancel then removes.
  void begin_job(CancelCleanup cleanup = {});
  // Begins such a job started on its own (not as a pipeline's phase) unless
  // one is in progress: then it logs the refusal, changes nothing and
  // answers false. One job at a time: none takes the place of another.
  bool try_begin_job(CancelCleanup cleanup = {});
  // The answer of a start refused because a job is in progress.
  static Json busy_refusal();
  // Stores the child a job step has just started. A child that starts while
  // the job is paused is stopped at once, one that starts after a cancel
  // ended the job is killed with its tree.
  void set_proc(ProcHandle child);
  // Stores the parallel trials running beside the job's child (replaced
  // whole; empty outside a batch): cancel, pause and resume reach them too.
  void set_gif_trials(std::vector<ProcHandle> trials);

  // ---- page commands ----
  Json cancel_download();
  Json pause_download();
  Json resume_download();

  // Descendants of `pid` (each after its parent), then the running parallel
  // trials beside the job's child when `pid` is the child's. Never fails.
  std::vector<process::ProcessId> child_processes(pid_t pid) const;
  static bool suspend_pid(pid_t pid) { return process::suspend_pid(pid); }
  static bool resume_pid(pid_t pid) { return process::resume_pid(pid); }

 private:
  bool has_window() const { return page_.window() != nullptr; }
  Json refuse_launch(const RunCommandOptions& options);
  // The child and trials a cancel took, stopped: the child held stopped
  // while its tree is listed, then SIGTERM, SIGKILL after the grace; the
  // listed processes likewise. Throws when the child outlives its kill.
  void stop_tree(const ControlStep& step) const;
  // SIGSTOP or SIGCONT to the child, then to its tree and the trials.
  void signal_tree(const ControlStep& step, int signal) const;
  Json finish_cancel(const ControlStep& step);

  const PageEvents& page_;
  JobLog log_;
  JobState state_;
  // Serialises cancel, pause, resume and the storing of children, so that a
  // child stored while a pause or a cancel acts is treated as the record
  // says once it has.
  mutable std::mutex control_mutex_;
};

}  // namespace vesk::jobs
