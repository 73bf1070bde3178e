#pragma once
// A time limit on a running child: past it the child and its tree are
// killed, even when it hangs with its output open (the reader of that output
// then sees its end).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process.h"

namespace vesk {

class ChildWatchdog {
 public:
  ChildWatchdog(std::shared_ptr<process::ChildProcess> child, std::chrono::milliseconds limit);
  // Stops watching (the child is left as it is) and waits for the watcher.
  ~ChildWatchdog();
  ChildWatchdog(const ChildWatchdog&) = delete;
  ChildWatchdog& operator=(const ChildWatchdog&) = delete;

  // True once the limit has passed and the child was killed.
  bool fired() const;

 private:
  void watch(std::chrono::steady_clock::time_point deadline);

  std::shared_ptr<process::ChildProcess> child_;
  mutable std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;   // guarded by mutex_
  bool fired_ = false;  // guarded by mutex_
  std::thread watcher_;
};

}  // namespace vesk
