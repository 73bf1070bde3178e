/*
 * A single thread waits on a condition variable until the deadline passes or the destructor sets
 * the stop flag, and kills the child's tree only in the first case.
 */
#include "app/image/child_watchdog.h"

#include "app/core/threads.h"

namespace vesk {

ChildWatchdog::ChildWatchdog(std::shared_ptr<process::ChildProcess> child, std::chrono::milliseconds limit)
    : child_(std::move(child)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  watcher_ = std::thread([this, deadline] { run_guarded("image watchdog", [this, deadline] { watch(deadline); }); });
}

ChildWatchdog::~ChildWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool ChildWatchdog::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void ChildWatchdog::watch(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wake-up, so an early stop is not
  // missed.
  if (stop_changed_.wait_until(lock, deadline, [this] { return stop_; })) return;
  if (!child_ || !child_->running()) return;
  fired_ = true;
  // Released before the kill, so fired() does not block while the tree is taken down.
  lock.unlock();
  process::kill_child_tree(*child_);
}

}  // namespace vesk
