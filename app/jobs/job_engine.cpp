/*
 * Holds the job's life cycle: a job begins, a child is stored, the run is settled, and the page
 * hears of the end once. job_mutex_ guards the running flags, and settling under it decides
 * whether a cancel or a normal end came first. Whoever loses that decision stays silent.
 */
#include "app/jobs/job_engine.h"

#include "app/core/logger.h"

namespace vesk::jobs {

JobEngine::JobEngine(const PageEvents& page, std::function<void(const std::vector<std::string>&)> record_run_command)
    : page_(page), log_(page) {
  neighbours.record_run_command = std::move(record_run_command);
}

// The worker uses this object, so it is told to stop, its processes are killed to end its reading,
// and its end is awaited.
JobEngine::~JobEngine() {
  bool running;
  {
    std::lock_guard lock(job_mutex_);
    running = worker_running_;
  }
  if (!running) return;
  _cancelled_by_user = true;
  if (ProcHandle p = proc.get()) plateforme_process::kill_child_tree(*p);
  if (!_worker_done_event.wait_for(std::chrono::seconds(10)))
    app_log().error("job worker still running while the job engine goes away");
}

void JobEngine::begin_job() {
  std::lock_guard lock(job_mutex_);
  job_in_progress_ = true;
  _cancelled_by_user = false;
}

bool JobEngine::job_in_progress() const {
  std::lock_guard lock(job_mutex_);
  return job_in_progress_;
}

void JobEngine::set_proc(ProcHandle child) {
  proc.set(std::move(child));
  _proc_started_event.set();
}

// Returns false when a cancel came first, and consumes the cancel. With ends_job false the job
// stays in progress, as a pipeline with another phase needs.
bool JobEngine::settle_run_end(bool ends_job) {
  std::lock_guard lock(job_mutex_);
  if (_cancelled_by_user) {
    _cancelled_by_user = false;
    _last_run_cancelled = true;
    return false;
  }
  if (ends_job) job_in_progress_ = false;
  return true;
}

void JobEngine::worker_finished() {
  {
    std::lock_guard lock(job_mutex_);
    worker_running_ = false;
  }
  _worker_done_event.set();  // nothing of the worker runs after this
}

void JobEngine::_js_download_finished(int code) {
  _log_job_end(code);
  {
    // Cleared before the page is told; done later, it could wipe the flag of a job started in
    // answer.
    std::lock_guard lock(job_mutex_);
    job_in_progress_ = false;
  }
  bool success = code == 0;
  bool cancelled = code == 130;
  if (!cancelled) _call_react_callback("onProgress", {100, "", ""});
  // Taken out, so the next completion does not repeat these files.
  std::optional<PathList> gallery_files = _last_gallery_files.exchange(std::nullopt);
  std::optional<std::string> blocked = _last_run_blocked.get();
  _call_react_callback("onComplete", {success, "", cancelled,
                                      gallery_files ? Json(*gallery_files) : Json(nullptr),
                                      blocked ? Json(*blocked) : Json(nullptr)});
}

void JobEngine::_js_download_finished_unless_cancelled(int code) {
  {
    std::lock_guard lock(job_mutex_);
    if (_cancelled_by_user) {
      _cancelled_by_user = false;
      return;
    }
    job_in_progress_ = false;
  }
  _js_download_finished(code);
}

void JobEngine::_js_pipeline_failed() {
  {
    std::lock_guard lock(job_mutex_);
    job_in_progress_ = false;
  }
  _call_react_callback("onComplete", {false, "", false});
}

}  // namespace vesk::jobs
