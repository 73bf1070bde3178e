/*
 * Hides a window by cloaking it and uncovers it once, either on request or when a timer thread
 * runs out. kept_ holds the window awaiting its reveal, with 0 for none; it and stopping_ are
 * guarded by lock_, and wake_ tells the timer that either has changed.
 */
#include "platform/windows/startup_reveal.h"

#include <utility>

namespace vesk::windows {

StartupReveal::StartupReveal(Log log_error, DwmSetAttribute set, std::chrono::milliseconds delay)
    : log_error_(std::move(log_error)), set_(set), delay_(delay) {}

StartupReveal::~StartupReveal() { stop_timer(); }

std::string StartupReveal::cloak(std::uintptr_t hwnd, bool cloaked) const {
  if (hwnd == 0) return "no window";
  try {
    HResult answer = cloak_window(hwnd, cloaked, set_);
    return answer >= 0 ? std::string() : "DwmSetWindowAttribute : " + hresult_text(answer);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The lock is released before the join because the timer thread needs it to finish. stopping_ is
// cleared afterwards, or the next timer would end at once.
void StartupReveal::stop_timer() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  std::lock_guard guard(lock_);
  stopping_ = false;
}

bool StartupReveal::cloak_until_ready(std::uintptr_t hwnd) {
  stop_timer();
  std::string failure = cloak(hwnd, true);
  if (!failure.empty()) {
    if (log_error_) log_error_("_cloak_until_ready failed: " + failure);
    return false;
  }
  {
    std::lock_guard guard(lock_);
    kept_ = hwnd;
  }
  // Started after kept_ is set: a zero there would end the wait immediately. The wait gives false
  // only when the delay passes with the window still kept, and reveal then runs, and may log, on
  // this thread.
  timer_ = std::thread([this] {
    {
      std::unique_lock guard(lock_);
      if (wake_.wait_for(guard, delay_, [this] { return stopping_ || kept_ == 0; })) return;
    }
    reveal();
  });
  return true;
}

bool StartupReveal::cloak_before_show(std::uintptr_t hwnd) {
  std::string failure = cloak(hwnd, true);
  if (failure.empty()) return true;
  if (log_error_) log_error_("_cloak_main_before_show failed: " + failure);
  return false;
}

bool StartupReveal::reveal() {
  std::uintptr_t hwnd = 0;
  {
    std::lock_guard guard(lock_);
    // Swapping under the lock lets just one of two competing callers take the window; the other
    // finds 0 and returns false.
    std::swap(hwnd, kept_);
  }
  wake_.notify_all();
  if (hwnd == 0) return false;
  std::string failure = cloak(hwnd, false);
  if (!failure.empty() && log_error_) log_error_("_reveal_main failed: " + failure);
  return true;
}

}  // namespace vesk::windows
