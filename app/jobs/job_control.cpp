// Cancel, pause and resume of the job in progress: the job's child, its
// descendants and the parallel trials beside it.
#include <signal.h>

#include <thread>

#include "app/core/ignore_error.h"
#include "app/jobs/job_engine.h"

namespace vesk::jobs {

namespace pp = plateforme_process;

namespace {

Json cancel_result(bool ok, const char* action) { return Json{{"ok", ok}, {"action", action}}; }
Json pause_result(bool ok, bool paused) { return Json{{"ok", ok}, {"paused", paused}}; }

}  // namespace

// Lists the descendants of pid and, when pid is the job's current child, the running trials as
// well. A failed listing still lets the trials be added. Each entry pairs the process number with
// its start time, because the system may give the number to another process later.
std::vector<pp::ProcessId> JobEngine::_child_processes(pid_t pid) const {
  std::vector<pp::ProcessId> out;
  try {
    out = pp::list_descendants(pid);
  } catch (const std::exception&) {
    ignore_error("a process that ended meanwhile has no children to list");
  }
  ProcHandle main = proc.get();
  // The trials run beside the main child, not under it, so the descendant listing does not include
  // them.
  if (main && main->pid() == pid) {
    for (const ProcHandle& trial : _gif_sibling_procs.get()) {
      try {
        if (!trial || !trial->running()) continue;
        if (auto start = pp::process_start_time(trial->pid())) out.push_back({trial->pid(), *start});
      } catch (const std::exception&) {
        ignore_error("a process that ended meanwhile has nothing left to list");
      }
    }
  }
  return out;
}

// Stops the child, then its listed descendants, then removes what the job left on disk, and tells
// the page last. It can block for the sum of the time-outs used on the way.
Json JobEngine::cancel_download() {
  _proc_started_event.wait_for(timeouts.process_started);
  // This copy of the handle keeps the child object alive even if the worker stores another one
  // meanwhile.
  ProcHandle main = proc.get();
  bool active;
  {
    // settle_run_end() takes the same lock. Either the run settles first and there is nothing to
    // cancel, or the flag is set first and the worker sees the run as cancelled.
    std::lock_guard lock(job_mutex_);
    active = main && job_in_progress_;
    // Set before anything is stopped: whoever sees the tool end finds it.
    if (active) _cancelled_by_user = true;
  }
  if (!active) {
    if (has_window()) _js_append_log("[Info] No active download to cancel.");
    return cancel_result(false, "none");
  }
  try {
    // Listed before the root ends (its orphans would no longer count as its
    // own), and while it is held stopped, so that it starts none unlisted.
    std::vector<pp::ProcessId> children;
    {
      // The block closes before the wait below, because a stopped process does not act on a
      // termination request until it is continued.
      pp::StoppedChild held(*main);
      children = _child_processes(main->pid());
      main->terminate();
    }
    if (!main->wait_for(timeouts.terminate_grace)) {
      main->kill();
      if (!main->wait_for(timeouts.after_kill))
        throw std::runtime_error("the process " + std::to_string(main->pid()) +
                                 " did not end after it was killed");
    }
    pp::terminate_listed(children, timeouts.descendants_grace);
    proc.set(nullptr);
    proc_paused = false;
    // Files are removed after the processes were ended, so that none writes them again. The
    // exchange empties the list, and a second cancel finds nothing to remove.
    remove_temp_job_files(_cancel_temp_stems.exchange({}));
    // An output path that was already in use before the job is left alone.
    if (std::optional<CancelOutput> target = _cancel_output.exchange(std::nullopt);
        target && !target->existed_before) {
      std::error_code ec;
      std::filesystem::remove(target->path, ec);
    }
    if (has_window()) {
      _js_append_log("[Cancelled] Download cancelled by user.");
      std::this_thread::sleep_for(timeouts.before_cancel_event);
      // Code 130 marks a cancel. This call also clears job_in_progress_, which the branch without
      // a window has to do itself.
      _js_download_finished(130);
    } else {
      std::lock_guard lock(job_mutex_);
      job_in_progress_ = false;
    }
    return cancel_result(true, "cancelled");
  } catch (const std::exception& e) {
    if (has_window()) _js_append_log(std::string("[Error] Failed to cancel: ") + e.what());
    proc.set(nullptr);
    return cancel_result(false, "error");
  }
}

Json JobEngine::pause_download() {
  _proc_started_event.wait_for(timeouts.process_started);
  ProcHandle main = proc.get();
  if (!main || !job_in_progress()) {
    if (has_window()) _js_append_log("[Info] No active download to pause.");
    return pause_result(false, false);
  }
  // Pausing twice is reported as success, with the state unchanged.
  if (proc_paused) {
    if (has_window()) _js_append_log("[Info] Download is already paused.");
    return pause_result(true, true);
  }
  try {
    // The main child first, then whatever it runs at this moment.
    if (pp::suspend_process(*main).ok) pp::signal_each(_child_processes(main->pid()), SIGSTOP);
    // The worker reads this flag after it starts a child, so a retry that begins during a pause is
    // suspended too.
    proc_paused = true;
    if (has_window()) {
      _js_append_log("[Paused] Download paused.");
      page_.evaluate("window.veskDownloadPaused && window.veskDownloadPaused(true);");
    }
    return pause_result(true, true);
  } catch (const std::exception& e) {
    if (has_window()) _js_append_log(std::string("[Error] Failed to pause: ") + e.what());
    return pause_result(false, false);
  }
}

Json JobEngine::resume_download() {
  _proc_started_event.wait_for(timeouts.process_started);
  ProcHandle main = proc.get();
  if (!main || !job_in_progress()) {
    if (has_window()) _js_append_log("[Info] No active download to resume.");
    return pause_result(false, false);
  }
  if (!proc_paused) {
    if (has_window()) _js_append_log("[Info] Download is not paused.");
    return pause_result(true, false);
  }
  try {
    // The main child is continued first, then the processes found under and beside it, the same
    // order as in a pause.
    if (pp::resume_process(*main).ok) pp::signal_each(_child_processes(main->pid()), SIGCONT);
    proc_paused = false;
    if (has_window()) {
      _js_append_log("[Resumed] Download resumed.");
      page_.evaluate("window.veskDownloadPaused && window.veskDownloadPaused(false);");
    }
    return pause_result(true, false);
  } catch (const std::exception& e) {
    if (has_window()) _js_append_log(std::string("[Error] Failed to resume: ") + e.what());
    return pause_result(false, true);
  }
}

}  // namespace vesk::jobs
