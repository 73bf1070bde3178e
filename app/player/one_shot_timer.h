#pragma once
// A one-shot background timer: its action runs once on a daemon thread of
// its own at the deadline unless cancelled first. Cancelling never waits
// (an action already running goes on; its callers guard against that with
// a generation number), and a pending timer never holds the process open.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vesk::player {

class OneShotTimer {
 public:
  OneShotTimer(double seconds, std::function<void()> action);
  void start(const std::string& thread_name);
  void cancel();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
  };
  double seconds_;
  std::function<void()> action_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vesk::player
