#pragma once
// Items handled by a bounded set of threads in the order they came: up to
// `max_threads` run at once (one keeps the order strictly), started while
// items wait and ending after `idle_exit` with nothing to do. At most
// `max_queued` items, and `max_cost` of their cost together, wait; an item
// past either bound is refused at once. The destructor hands what still
// waits to `dropped` and joins every thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/threads.h"

namespace vesk {

struct BoundedWorkersLimits {
  std::size_t max_threads = 1;
  std::size_t max_queued = 64;
  std::size_t max_cost = static_cast<std::size_t>(-1);
  std::chrono::milliseconds idle_exit{3000};
};

template <class Item>
class BoundedWorkers {
 public:
  using Handle = std::function<void(Item& item)>;

  BoundedWorkers(std::string name, BoundedWorkersLimits limits, Handle handle, Handle dropped)
      : name_(std::move(name)), limits_(limits), handle_(std::move(handle)), dropped_(std::move(dropped)) {}

  ~BoundedWorkers() {
    std::list<std::thread> threads;
    std::deque<Waiting> left;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
      left.swap(queue_);
    }
    ready_.notify_all();
    for (std::thread& t : threads) t.join();
    for (Waiting& w : left) dropped_(w.item);
  }
  BoundedWorkers(const BoundedWorkers&) = delete;
  BoundedWorkers& operator=(const BoundedWorkers&) = delete;

  // Queues the item; false (the item left with the caller) past a bound or
  // once stopping.
  bool push(Item& item, std::size_t cost = 0) {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= limits_.max_queued || cost > limits_.max_cost - std::min(cost_, limits_.max_cost))
      return false;
    queue_.push_back(Waiting{std::move(item), cost});
    cost_ += cost;
    join_finished_locked();
    if (idle_ < queue_.size() && running_ < limits_.max_threads) {
      ++running_;
      ++idle_;  // free from the start, so a burst starts one thread per item
      threads_.emplace_back([this] { run_guarded(name_, [this] { work(); }); });
    }
    ready_.notify_one();
    return true;
  }

  // Threads that have not ended (figures and tests).
  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  struct Waiting {
    Item item;
    std::size_t cost;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      bool woke = ready_.wait_for(lock, limits_.idle_exit, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_ || (!woke && queue_.empty())) break;
      if (queue_.empty()) continue;
      Waiting next = std::move(queue_.front());
      queue_.pop_front();
      cost_ -= next.cost;
      --idle_;
      lock.unlock();
      handle_(next.item);
      lock.lock();
      ++idle_;
    }
    --idle_;
    --running_;
    // Joined by the next push or the destructor, which joins what it holds.
    if (!stopping_) finished_.push_back(std::this_thread::get_id());
  }

  void join_finished_locked() {
    for (std::thread::id id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (it == threads_.end()) continue;
      it->join();
      threads_.erase(it);
    }
    finished_.clear();
  }

  std::string name_;
  BoundedWorkersLimits limits_;
  Handle handle_;
  Handle dropped_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Waiting> queue_;
  std::size_t cost_ = 0;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace vesk
