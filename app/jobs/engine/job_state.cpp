/*
 * Keeps the state of the current job and lets control calls, the worker and waiting threads agree
 * on it. One mutex guards the whole state, and waiters sleep on one condition variable. A job
 * starts as Launching, becomes Running once started, may switch to and from Paused, and ends as
 * Done, with Cancelling as the way out on request. Methods do not touch processes themselves: they
 * hand back handles or an action, and the caller carries it out after the lock is released. The
 * private helpers start_job, action_for_new_process and child_started_or_gone take no lock, so
 * their callers must hold it.
 */
#include "app/jobs/engine/job_state.h"

#include <utility>

namespace vesk::jobs {

const char* status_name(JobStatus status) {
  switch (status) {
    case JobStatus::Idle: return "idle";
    case JobStatus::Launching: return "launching";
    case JobStatus::Running: return "running";
    case JobStatus::Paused: return "paused";
    case JobStatus::Cancelling: return "cancelling";
    case JobStatus::Done: return "done";
  }
  return "?";
}

// Returns a copy, so the fields agree with one another but may be out of date as soon as the lock
// is released.
JobSnapshot JobState::snapshot() const {
  std::lock_guard lock(mutex_);
  return s_;
}

bool JobState::in_progress() const {
  std::lock_guard lock(mutex_);
  return s_.in_progress();
}

bool JobState::cancel_requested() const {
  std::lock_guard lock(mutex_);
  return s_.cancel_requested;
}

ProcHandle JobState::child() const {
  std::lock_guard lock(mutex_);
  return s_.child;
}

// A job can be Done while its worker is still winding up. Only in that gap does the call wait, up
// to ended_grace; a worker busy with an unfinished job is refused at once. Checking and setting
// the flag under the same lock keeps two callers from both winning.
bool JobState::reserve_worker(std::chrono::milliseconds ended_grace) {
  std::unique_lock lock(mutex_);
  if (s_.worker_busy && s_.status == JobStatus::Done)
    changed_.wait_for(lock, ended_grace, [&] { return !s_.worker_busy; });
  if (s_.worker_busy) return false;
  s_.worker_busy = true;
  return true;
}

// Gives the reservation back without setting worker_done, unlike worker_finished, so threads in
// wait_worker_done are not let through by it.
void JobState::release_worker() {
  std::lock_guard lock(mutex_);
  s_.worker_busy = false;
  changed_.notify_all();
}

void JobState::worker_finished() {
  std::lock_guard lock(mutex_);
  s_.worker_busy = false;
  s_.worker_done = true;
  changed_.notify_all();
}

// Clears what belonged to the last job, including an old cancel request that would otherwise kill
// the new child in store_child. The worker flags and the gallery are not touched.
void JobState::start_job(CancelCleanup cleanup) {
  s_.status = JobStatus::Launching;
  s_.started = false;
  s_.cancel_requested = false;
  s_.child = nullptr;
  s_.gif_trials.clear();
  s_.cleanup = std::move(cleanup);
  s_.last_run = RunOutcome{};
  changed_.notify_all();
}

void JobState::launch(CancelCleanup cleanup) {
  std::lock_guard lock(mutex_);
  start_job(std::move(cleanup));
  // Only launch clears this flag; after begin or try_begin, wait_worker_done still goes by its
  // earlier value.
  s_.worker_done = false;
}

void JobState::begin(CancelCleanup cleanup) {
  std::lock_guard lock(mutex_);
  start_job(std::move(cleanup));
}

// The test and the start share one lock, so of two simultaneous callers only one gets true.
bool JobState::try_begin(CancelCleanup cleanup) {
  std::lock_guard lock(mutex_);
  if (s_.in_progress()) return false;
  start_job(std::move(cleanup));
  return true;
}

// Covers a pause or cancel that came before the process was stored, when there was no handle to
// act on. Cancel is tested first, so it wins over a pause.
ChildAction JobState::action_for_new_process() const {
  if (s_.cancel_requested || s_.status == JobStatus::Cancelling) return ChildAction::KillTree;
  if (s_.status == JobStatus::Paused) return ChildAction::Suspend;
  return ChildAction::None;
}

ChildAction JobState::store_child(ProcHandle child) {
  std::lock_guard lock(mutex_);
  s_.child = std::move(child);
  s_.started = true;
  // A job paused during launch stays Paused here, and the returned action tells the caller to
  // suspend the new child.
  if (s_.status == JobStatus::Launching) s_.status = JobStatus::Running;
  changed_.notify_all();
  return action_for_new_process();
}

ChildAction JobState::store_gif_trials(std::vector<ProcHandle> trials) {
  std::lock_guard lock(mutex_);
  s_.gif_trials = std::move(trials);
  return action_for_new_process();
}

void JobState::mark_started() {
  std::lock_guard lock(mutex_);
  s_.started = true;
  if (s_.status == JobStatus::Launching) s_.status = JobStatus::Running;
  changed_.notify_all();
}

ControlStep JobState::pause() {
  std::lock_guard lock(mutex_);
  ControlStep step;
  if (s_.status == JobStatus::Paused) {
    step.verdict = ControlStep::Verdict::Unchanged;
  } else if (s_.status == JobStatus::Launching || s_.status == JobStatus::Running) {
    s_.status = JobStatus::Paused;
    // The child may still be null when the job is launching; store_child then returns Suspend once
    // it arrives.
    step = {ControlStep::Verdict::Act, s_.child, s_.gif_trials, {}};
  }
  return step;
}

ControlStep JobState::resume() {
  std::lock_guard lock(mutex_);
  ControlStep step;
  if (s_.status == JobStatus::Launching || s_.status == JobStatus::Running) {
    step.verdict = ControlStep::Verdict::Unchanged;
  } else if (s_.status == JobStatus::Paused) {
    // A job paused before anything started goes back to Launching, so that store_child or
    // mark_started can still move it to Running.
    s_.status = s_.started ? JobStatus::Running : JobStatus::Launching;
    step = {ControlStep::Verdict::Act, s_.child, s_.gif_trials, {}};
  }
  return step;
}

ControlStep JobState::cancel() {
  std::lock_guard lock(mutex_);
  ControlStep step;
  if (s_.status != JobStatus::Launching && s_.status != JobStatus::Running && s_.status != JobStatus::Paused)
    return step;
  s_.status = JobStatus::Cancelling;
  s_.cancel_requested = true;
  step.verdict = ControlStep::Verdict::Act;
  step.child = s_.child;
  step.gif_trials = s_.gif_trials;
  // The cleanup is moved out, so it is handed over once; a second cancel finds the status
  // Cancelling and returns the default step.
  step.cleanup = std::exchange(s_.cleanup, {});
  changed_.notify_all();
  return step;
}

void JobState::cancel_stopped() {
  std::lock_guard lock(mutex_);
  s_.child = nullptr;
  s_.gif_trials.clear();
}

// A pending cancel overrides the process's own code: a run that ended with 0 is still reported as
// 130. The request is used up here and the status is left alone. Without a cancel, ends_job false
// records the code but keeps the job open for a further run.
RunEnd JobState::end_run(int code, bool ends_job) {
  std::lock_guard lock(mutex_);
  if (s_.cancel_requested) {
    s_.cancel_requested = false;
    s_.last_run.code = 130;
    s_.last_run.cancelled = true;
    return RunEnd{130, true, false};
  }
  s_.last_run.code = code;
  if (ends_job) s_.status = JobStatus::Done;
  changed_.notify_all();
  return RunEnd{code, false, ends_job};
}

CompletionExtras JobState::finish() {
  std::lock_guard lock(mutex_);
  s_.status = JobStatus::Done;
  changed_.notify_all();
  // exchange leaves nullopt behind, so the files go to one caller only; the blocked reason is
  // copied and stays readable.
  return CompletionExtras{std::exchange(s_.gallery.files, std::nullopt), s_.last_run.blocked};
}

// Decides between cancel and completion under one lock: a cancel that came first uses up its
// request and gets false, and one that comes later finds the job Done and does nothing.
bool JobState::finish_unless_cancelled() {
  std::lock_guard lock(mutex_);
  if (s_.cancel_requested) {
    s_.cancel_requested = false;
    return false;
  }
  s_.status = JobStatus::Done;
  changed_.notify_all();
  return true;
}

void JobState::end_job() {
  std::lock_guard lock(mutex_);
  s_.status = JobStatus::Done;
  changed_.notify_all();
}

void JobState::note_blocked(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  s_.last_run.blocked = std::move(reason);
}

void JobState::put_gallery_files(PathList files) {
  std::lock_guard lock(mutex_);
  s_.gallery.files = std::move(files);
}

void JobState::set_gallery_login_required(bool required) {
  std::lock_guard lock(mutex_);
  s_.gallery.login_required = required;
}

void JobState::put_temp_gallery(PathList files, std::optional<std::string> dir) {
  std::lock_guard lock(mutex_);
  s_.gallery.temp_files = std::move(files);
  s_.gallery.temp_dir = std::move(dir);
}

GalleryHandover JobState::take_temp_gallery() {
  std::lock_guard lock(mutex_);
  GalleryHandover taken;
  // Moving from an optional alone would leave it engaged, so nullopt is put in its place and a
  // second call gets nothing.
  taken.temp_files = std::exchange(s_.gallery.temp_files, std::nullopt);
  taken.temp_dir = std::exchange(s_.gallery.temp_dir, std::nullopt);
  return taken;
}

bool JobState::child_started_or_gone() const {
  return s_.started || !s_.in_progress() || s_.status == JobStatus::Cancelling;
}

// True also when the job ended or is being cancelled, so the caller must check the state before
// relying on a child; false means the time ran out.
bool JobState::wait_child_started(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return child_started_or_gone(); });
}

bool JobState::wait_worker_done(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return s_.worker_done; });
}

// Returns at once if the worker is already done, and otherwise has no time limit: it needs
// worker_finished to be called.
void JobState::wait_worker_done() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return s_.worker_done; });
}

}  // namespace vesk::jobs
