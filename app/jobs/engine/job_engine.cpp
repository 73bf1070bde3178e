/*
 * Covers the engine's shutdown, the start of self-run jobs, the storing of children and the
 * completion events. The job record decides what each step means, and the code here carries that
 * answer out on processes or passes it to the page. Storing a child takes the same control lock as
 * cancel, pause and resume, so each child meets a settled decision.
 */
#include "app/jobs/engine/job_engine.h"

#include "app/core/logger.h"

namespace vesk::jobs {

JobEngine::JobEngine(const PageEvents& page, std::function<void(const std::vector<std::string>&)> record_run_command)
    : page_(page), log_(page) {
  neighbours.record_run_command = std::move(record_run_command);
}

JobEngine::~JobEngine() {
  if (!state_.snapshot().worker_busy) return;
  ControlStep step;
  {
    std::lock_guard control(control_mutex_);
    step = state_.cancel();  // the worker then retries nothing
  }
  // Killed after the lock is released: a worker blocked in set_proc() could otherwise not finish,
  // and the wait below would run out.
  if (step.child) process::kill_child_tree(*step.child);
  for (const ProcHandle& trial : step.gif_trials)
    if (trial) process::kill_child_tree(*trial);
  state_.cancel_stopped();
  if (!state_.wait_worker_done(std::chrono::seconds(10)))
    app_log().error("job worker still running while the job engine goes away");
}

void JobEngine::begin_job(CancelCleanup cleanup) { state_.begin(std::move(cleanup)); }

bool JobEngine::try_begin_job(CancelCleanup cleanup) {
  if (state_.try_begin(std::move(cleanup))) return true;
  app_log().warning("Job start refused: another job is in progress");
  js_append_log("ERROR: another job is still running - wait for it to end or cancel it first.");
  return false;
}

Json JobEngine::busy_refusal() { return Json{{"ok", false}, {"error", "another job is still running"}}; }

namespace {

void apply(ChildAction action, process::ChildProcess& process) {
  if (action == ChildAction::Suspend) process::suspend_process(process);
  else if (action == ChildAction::KillTree) process::kill_child_tree(process);
}

}  // namespace

void JobEngine::set_proc(ProcHandle child) {
  std::lock_guard control(control_mutex_);
  // Kept because the record takes `child` by move. Storing and acting share one lock: if a resume
  // came between them, the late suspend would leave the child stopped.
  ProcHandle stored = child;
  ChildAction action = state_.store_child(std::move(child));
  if (stored) apply(action, *stored);
}

void JobEngine::set_gif_trials(std::vector<ProcHandle> trials) {
  std::lock_guard control(control_mutex_);
  std::vector<ProcHandle> stored = trials;
  ChildAction action = state_.store_gif_trials(std::move(trials));
  for (const ProcHandle& trial : stored)
    if (trial) apply(action, *trial);
}

void JobEngine::js_download_finished(int code) {
  log_job_end(code);
  // Closed before onComplete goes out, since the page may launch its next job as soon as it hears
  // of the end.
  CompletionExtras extras = state_.finish();
  bool success = code == 0;
  // finish_cancel() passes 130, which leaves the progress bar where it is. Another nonzero code,
  // such as -1 from a refused launch, still sends 100 and then completes with success and
  // cancelled both false.
  bool cancelled = code == 130;
  if (!cancelled) call_react_callback("onProgress", {100, "", ""});
  call_react_callback("onComplete",
                      {success, "", cancelled, extras.gallery_files ? Json(*extras.gallery_files) : Json(nullptr),
                       extras.blocked ? Json(*extras.blocked) : Json(nullptr)});
}

void JobEngine::js_download_finished_unless_cancelled(int code) {
  // On false nothing is sent, because finish_cancel() ends a cancelled job itself and a second
  // completion would follow.
  if (state_.finish_unless_cancelled()) js_download_finished(code);
}

void JobEngine::js_pipeline_failed() {
  state_.end_job();
  call_react_callback("onComplete", {false, "", false});
}

}  // namespace vesk::jobs
