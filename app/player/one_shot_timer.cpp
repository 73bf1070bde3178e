#include "app/player/one_shot_timer.h"

#include <chrono>

#include "app/core/threads.h"

namespace vesk::player {

OneShotTimer::OneShotTimer(double seconds, std::function<void()> action)
    : seconds_(seconds), action_(std::move(action)) {}

void OneShotTimer::start(const std::string& thread_name) {
  start_detached(thread_name, [state = state_, seconds = seconds_, action = action_] {
    std::unique_lock lock(state->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    if (state->wake.wait_until(lock, deadline, [&] { return state->cancelled; })) return;
    state->cancelled = true;
    lock.unlock();
    action();
  });
}

void OneShotTimer::cancel() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
  }
  state_->wake.notify_all();
}

}  // namespace vesk::player
