#pragma once
// The record through which the threads of a job meet: the launcher, the
// job's worker, the cancel, pause and resume commands, the pipelines that
// wait for one phase to end before they start the next, and the parts of a
// job that start children of their own (gallery-dl, the steps of a
// conversion). One job at a time; the record describes the current job or
// the last one.
//
// One mutex guards the whole record and every change is one transition
// under it, so that no thread ever sees half of one: the job's status goes
// with its child, a cancel not yet seen by the job's own end, the worker's
// place, what a cancel removes and what the run leaves for its completion
// event. A transition never signals a process itself: it answers what its
// caller must do, and JobEngine does it under its control lock.
//
//   from \ event  launch,    try_begin  child       pause    resume      cancel      worker's end  completion,
//                 begin                 started                                       of the job    end_job
//   idle          launching  launching  idle        -        -           -           done          done
//   launching     launching  -          running     paused   =           cancelling  done          done
//   running       launching  -          running     paused   =           cancelling  done          done
//   paused        launching  -          paused,     =        running or  cancelling  done          done
//                                       stop it              launching
//   cancelling    launching  -          cancelling, -        -           -           cancelling,   done
//                                       kill it                                      silent (130)
//   done          launching  launching  done (kill  -        -           -           done          done
//                                       if a cancel
//                                       is pending)
//
// "-": refused (no job to act on), "=": nothing to do; the record is
// unchanged. The job's own end (the worker's, or a conversion's
// finish_unless_cancelled) first takes a pending cancel: it is then silent
// and the run counts as cancelled. A pipeline phase's end (no completion of
// its own) leaves the status as it is.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/engine/job_files.h"
#include "platform/process.h"

namespace vesk::jobs {

// A started child of the job (its merged output pipe included).
using ProcHandle = std::shared_ptr<process::ChildProcess>;
using PathList = std::vector<std::string>;

enum class JobStatus {
  Idle,        // no job since the engine was made
  Launching,   // a job begun; its first child not started yet
  Running,     // its child started (or it starts none of its own)
  Paused,      // its tree held stopped; a child that starts now is stopped too
  Cancelling,  // a cancel stops its tree and then ends it
  Done,        // ended: completion sent, pipeline failed, or cancelled
};

const char* status_name(JobStatus status);

// What a cancel removes: the intermediate files and the partial output.
struct CancelCleanup {
  std::vector<TempStem> temp_stems;
  std::optional<CancelOutput> output;
};

// The outcome of the last run of the worker.
struct RunOutcome {
  int code = -1;  // 0 success, 130 cancelled, anything else a failure
  bool cancelled = false;
  std::optional<std::string> blocked;  // "rate_limited" or "bot_check": the site refused the run
};

// What the gallery fallback or the image conversion leaves for later.
struct GalleryHandover {
  std::optional<PathList> files;  // several images: carried (and consumed) by the completion event
  bool login_required = false;    // the last gallery-dl run met a login wall
  // Images put into a temporary folder for a later phase (consumed by it).
  std::optional<PathList> temp_files;
  std::optional<std::string> temp_dir;
};

// A copy of the whole record at one moment.
struct JobSnapshot {
  JobStatus status = JobStatus::Idle;
  bool started = false;           // a child of the current job started (or it starts none)
  bool cancel_requested = false;  // a cancel ended the job; its own end has not seen it yet
  bool worker_busy = false;       // a launch or its worker holds the one worker place
  bool worker_done = false;       // the worker of the last launch has ended
  // The child the job runs now, or the last one it ran (kept after it exits
  // until another replaces it, a new job begins or a cancel has stopped it).
  ProcHandle child;
  // Parallel trials running beside `child` (a GIF batch); empty otherwise.
  std::vector<ProcHandle> gif_trials;
  CancelCleanup cleanup;
  RunOutcome last_run;
  GalleryHandover gallery;

  bool in_progress() const {
    return status == JobStatus::Launching || status == JobStatus::Running || status == JobStatus::Paused ||
           status == JobStatus::Cancelling;
  }
  bool paused() const { return status == JobStatus::Paused; }
};

// What the caller does to a child (or trials) just stored.
enum class ChildAction {
  None,
  Suspend,   // the job is paused
  KillTree,  // a cancel came while it was being started
};

// The answer of a cancel, pause or resume transition.
struct ControlStep {
  enum class Verdict {
    NoJob,      // nothing in progress to act on: refused
    Unchanged,  // pause of a paused job, resume of a running one
    Act,        // the status changed: signal `child` (may be null) and `gif_trials`
  };
  Verdict verdict = Verdict::NoJob;
  ProcHandle child;
  std::vector<ProcHandle> gif_trials;
  CancelCleanup cleanup;  // a cancel's: what to remove once the tree is stopped
};

// The end of a run of the worker, as the record settled it.
struct RunEnd {
  int code = -1;  // 130 when a cancel ended the job
  bool cancelled = false;
  bool send_completion = false;  // the run ends the job and no cancel did it
};

// What the completion event carries beside the code.
struct CompletionExtras {
  std::optional<PathList> gallery_files;
  std::optional<std::string> blocked;
};

class JobState {
 public:
  JobSnapshot snapshot() const;
  bool in_progress() const;
  bool cancel_requested() const;
  ProcHandle child() const;

  // ---- the one worker place ----
  // Takes the place; false while a launch or its worker holds it. A worker
  // whose job has ended (its completion sent, so the page may start the next
  // one at once) is waited for, up to `ended_grace`, as it takes its last steps.
  bool reserve_worker(std::chrono::milliseconds ended_grace = std::chrono::milliseconds(0));
  // Gives the place back: a launch refused before its worker started.
  void release_worker();
  // The worker's last step: the place is free and the worker done.
  void worker_finished();

  // ---- transitions of the job ----
  // Any status -> launching, for a run of the worker: its child, the cancel
  // request and the outcome of the previous run are forgotten, and the
  // worker is not done.
  void launch(CancelCleanup cleanup);
  // Any status -> launching, for a job that runs its own steps (no worker).
  void begin(CancelCleanup cleanup);
  // The same from a status that is not in progress; false, and nothing
  // changes, while a job is in progress (its children stay reachable).
  bool try_begin(CancelCleanup cleanup);
  // A child of the job started: it becomes the job's child; launching ->
  // running. Answers kill_tree when a cancel has ended the job (whatever the
  // status), suspend when it is paused.
  ChildAction store_child(ProcHandle child);
  // Trials started beside the child (replaced whole): answers as store_child.
  ChildAction store_gif_trials(std::vector<ProcHandle> trials);
  // The job starts no child of its own (a confirmed gallery): launching -> running.
  void mark_started();
  // launching, running -> paused (Act); paused: unchanged; else NoJob.
  ControlStep pause();
  // paused -> running, or launching when no child started yet (Act);
  // launching, running: unchanged; else NoJob.
  ControlStep resume();
  // launching, running, paused -> cancelling (Act): the cancel gets the
  // child and the trials to stop and takes the cleanup, and the request
  // stays for the job's own end; else NoJob.
  ControlStep cancel();
  // The cancel has stopped the tree (or could not): the record forgets the
  // child and the trials.
  void cancel_stopped();
  // The worker's end of a run: a pending cancel is taken (code 130, no
  // completion, status unchanged); else the code is kept and, when the run
  // ends the job, the status becomes done.
  RunEnd end_run(int code, bool ends_job);
  // Any status -> done, for the completion event: takes the gallery files
  // and reads the block reason.
  CompletionExtras finish();
  // A conversion's end: false when a cancel ended the job (the request is
  // taken, nothing changes); else the status becomes done and true.
  bool finish_unless_cancelled();
  // Any status -> done with no event: a failed pipeline, a cancel without a
  // window, a worker that could not start.
  void end_job();

  // ---- what the run leaves ----
  void note_blocked(std::optional<std::string> reason);
  void put_gallery_files(PathList files);
  void set_gallery_login_required(bool required);
  void put_temp_gallery(PathList files, std::optional<std::string> dir);
  // Takes the temporary images and their folder (nothing left behind).
  GalleryHandover take_temp_gallery();

  // ---- waits ----
  // True when the current job's child started (or it starts none, or the
  // job is no longer in progress) within `timeout`.
  bool wait_child_started(std::chrono::milliseconds timeout) const;
  // True when the worker of the last launch ended within `timeout` (false
  // when no launch has started a worker yet).
  bool wait_worker_done(std::chrono::milliseconds timeout) const;
  void wait_worker_done() const;

 private:
  void start_job(CancelCleanup cleanup);
  ChildAction action_for_new_process() const;
  bool child_started_or_gone() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  JobSnapshot s_;  // guarded by mutex_
};

}  // namespace vesk::jobs
