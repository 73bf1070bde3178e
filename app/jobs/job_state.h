#pragma once
// The state through which the threads of a job meet: the launcher, the job's
// worker, the cancel, pause and resume commands, the completion events and
// the pipelines that wait for one phase to end before they start the next.
// One job at a time; each field describes the current job or the last one.
// Fields are written whole (atomics, or a value under its own small lock);
// the order between threads comes from the two events.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/job_files.h"
#include "platform/plateforme_process.h"

namespace vesk::jobs {

// A flag threads can wait on (set, clear, wait with a time-out).
class Event {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // True when the event was set within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }
  void wait() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

// A field read and written whole from several threads.
template <class T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Sets `value` and returns what was there.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A started child of the job (its merged output pipe included).
using ProcHandle = std::shared_ptr<plateforme_process::ChildProcess>;
using PathList = std::vector<std::string>;

struct JobState {
  // The child the current job runs now, or the last one it ran (kept after it
  // exits until another child replaces it or a cancel clears it). Use
  // JobEngine::set_proc to store a new child: it also marks the job running.
  Shared<ProcHandle> proc;
  std::atomic<bool> proc_paused{false};
  // A child of the current job has started (or the worker starts none).
  Event _proc_started_event;
  // The worker of the last launch has ended, whatever its outcome.
  Event _worker_done_event;
  // 0 success, 130 cancelled, anything else a failure.
  std::atomic<int> _last_run_final_code{-1};
  std::atomic<bool> _last_run_cancelled{false};
  // "rate_limited" or "bot_check" when the site refused the last run.
  Shared<std::optional<std::string>> _last_run_blocked;
  // A cancel was asked for the current job and not yet taken into account.
  std::atomic<bool> _cancelled_by_user{false};
  // Images the gallery fallback or the image conversion produced, carried
  // (and consumed) by the completion event.
  Shared<std::optional<PathList>> _last_gallery_files;
  std::atomic<bool> _last_gallery_fallback_login_required{false};
  // Images the gallery fallback put into a temporary folder for a later phase.
  Shared<std::optional<PathList>> _last_temp_gallery_files;
  Shared<std::optional<std::string>> _last_temp_gallery_dir;
  // What a cancel removes: the intermediate files and the partial output.
  Shared<std::vector<TempStem>> _cancel_temp_stems;
  Shared<std::optional<CancelOutput>> _cancel_output;
  // Parallel gifsicle trials running beside `proc` (replaced whole, empty
  // outside a batch).
  Shared<std::vector<ProcHandle>> _gif_sibling_procs;
};

}  // namespace vesk::jobs
