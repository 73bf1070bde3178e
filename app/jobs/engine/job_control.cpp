// Cancel, pause and resume of the job in progress: the job's child, its
// descendants and the parallel trials beside it. The record decides (one
// transition each); the processes are signalled here, with the control lock
// held so that a child stored meanwhile waits for the decision to be carried out.
#include <signal.h>

#include <filesystem>
#include <thread>

#include "app/core/ignore_error.h"
#include "app/jobs/engine/job_engine.h"

namespace vesk::jobs {

namespace pp = process;

namespace {

Json cancel_result(bool ok, const char* action) { return Json{{"ok", ok}, {"action", action}}; }
Json pause_result(bool ok, bool paused) { return Json{{"ok", ok}, {"paused", paused}}; }

// The trials still running, each with its start time.
void append_running(const std::vector<ProcHandle>& trials, std::vector<pp::ProcessId>& out) {
  for (const ProcHandle& trial : trials) {
    try {
      if (!trial || !trial->running()) continue;
      if (auto start = pp::process_start_time(trial->pid())) out.push_back({trial->pid(), *start});
    } catch (const std::exception&) {
      ignore_error("a trial that ended meanwhile has nothing left to signal");
    }
  }
}

// Descendants of `pid` (each after its parent), then the running trials.
std::vector<pp::ProcessId> tree_and_trials(pid_t pid, const std::vector<ProcHandle>& trials) {
  std::vector<pp::ProcessId> out;
  try {
    out = pp::list_descendants(pid);
  } catch (const std::exception&) {
    ignore_error("a process that ended meanwhile has no children to list");
  }
  append_running(trials, out);
  return out;
}

void remove_cancelled_output(const CancelCleanup& cleanup) {
  remove_temp_job_files(cleanup.temp_stems);
  if (cleanup.output && !cleanup.output->existed_before) {
    std::error_code ec;
    std::filesystem::remove(cleanup.output->path, ec);
  }
}

}  // namespace

std::vector<pp::ProcessId> JobEngine::child_processes(pid_t pid) const {
  JobSnapshot s = state_.snapshot();
  bool is_main = s.child && s.child->pid() == pid;
  return tree_and_trials(pid, is_main ? s.gif_trials : std::vector<ProcHandle>{});
}

void JobEngine::stop_tree(const ControlStep& step) const {
  const ProcHandle& main = step.child;
  std::vector<pp::ProcessId> listed;
  if (!main) {
    append_running(step.gif_trials, listed);
  } else {
    // Listed before the root ends (its orphans would no longer count as its
    // own), and while it is held stopped, so that it starts none unlisted.
    {
      pp::StoppedChild held(*main);
      listed = tree_and_trials(main->pid(), step.gif_trials);
      main->terminate();
    }
    if (!main->wait_for(timeouts.terminate_grace)) {
      main->kill();
      if (!main->wait_for(timeouts.after_kill))
        throw std::runtime_error("the process " + std::to_string(main->pid()) + " did not end after it was killed");
    }
  }
  pp::terminate_listed(listed, timeouts.descendants_grace);
}

void JobEngine::signal_tree(const ControlStep& step, int signal) const {
  std::vector<pp::ProcessId> listed;
  const ProcHandle& main = step.child;
  // The main child first, then whatever it runs at this moment.
  if (main) {
    bool ok = signal == SIGSTOP ? pp::suspend_process(*main).ok : pp::resume_process(*main).ok;
    if (ok) listed = tree_and_trials(main->pid(), step.gif_trials);
  } else {
    append_running(step.gif_trials, listed);
  }
  pp::signal_each(listed, signal);
}

Json JobEngine::cancel_download() {
  state_.wait_child_started(timeouts.process_started);
  std::unique_lock control(control_mutex_);
  ControlStep step = state_.cancel();  // set before anything is stopped: whoever sees the tool end finds it
  if (step.verdict != ControlStep::Verdict::Act) {
    control.unlock();
    if (has_window()) js_append_log("[Info] No active download to cancel.");
    return cancel_result(false, "none");
  }
  try {
    stop_tree(step);
    state_.cancel_stopped();
    control.unlock();
    return finish_cancel(step);
  } catch (const std::exception& e) {
    state_.cancel_stopped();
    if (control.owns_lock()) control.unlock();
    if (has_window()) js_append_log(std::string("[Error] Failed to cancel: ") + e.what());
    return cancel_result(false, "error");
  }
}

Json JobEngine::finish_cancel(const ControlStep& step) {
  remove_cancelled_output(step.cleanup);
  if (has_window()) {
    js_append_log("[Cancelled] Download cancelled by user.");
    std::this_thread::sleep_for(timeouts.before_cancel_event);
    js_download_finished(130);
  } else {
    state_.end_job();
  }
  return cancel_result(true, "cancelled");
}

Json JobEngine::pause_download() {
  state_.wait_child_started(timeouts.process_started);
  std::unique_lock control(control_mutex_);
  ControlStep step = state_.pause();
  if (step.verdict != ControlStep::Verdict::Act) {
    control.unlock();
    bool paused = step.verdict == ControlStep::Verdict::Unchanged;
    if (has_window())
      js_append_log(paused ? "[Info] Download is already paused." : "[Info] No active download to pause.");
    return pause_result(paused, paused);
  }
  try {
    signal_tree(step, SIGSTOP);
    control.unlock();
    if (has_window()) {
      js_append_log("[Paused] Download paused.");
      page_.evaluate("window.veskDownloadPaused && window.veskDownloadPaused(true);");
    }
    return pause_result(true, true);
  } catch (const std::exception& e) {
    if (control.owns_lock()) control.unlock();
    if (has_window()) js_append_log(std::string("[Error] Failed to pause: ") + e.what());
    return pause_result(false, false);
  }
}

Json JobEngine::resume_download() {
  state_.wait_child_started(timeouts.process_started);
  std::unique_lock control(control_mutex_);
  ControlStep step = state_.resume();
  if (step.verdict != ControlStep::Verdict::Act) {
    control.unlock();
    bool active = step.verdict == ControlStep::Verdict::Unchanged;
    if (has_window()) js_append_log(active ? "[Info] Download is not paused." : "[Info] No active download to resume.");
    return pause_result(active, false);
  }
  try {
    signal_tree(step, SIGCONT);
    control.unlock();
    if (has_window()) {
      js_append_log("[Resumed] Download resumed.");
      page_.evaluate("window.veskDownloadPaused && window.veskDownloadPaused(false);");
    }
    return pause_result(true, false);
  } catch (const std::exception& e) {
    if (control.owns_lock()) control.unlock();
    if (has_window()) js_append_log(std::string("[Error] Failed to resume: ") + e.what());
    return pause_result(false, true);
  }
}

}  // namespace vesk::jobs
