#pragma once
// The main window's first appearance on Windows: the window manager cloaks
// it before it is first shown, so that nobody sees it before the page has
// drawn itself, and lifts the cloak when the page reports its first render,
// or after a delay at the latest.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows/dwm_window.h"

namespace vesk::windows {

// The longest a window stays cloaked waiting for the page.
inline constexpr std::chrono::milliseconds kRevealDelay{4000};

class StartupReveal {
 public:
  using Log = std::function<void(const std::string& line)>;

  // `log_error` receives the failure lines; `set` stands for
  // DwmSetWindowAttribute (null: dwmapi's); `delay` is the longest wait.
  explicit StartupReveal(Log log_error, DwmSetAttribute set = nullptr, std::chrono::milliseconds delay = kRevealDelay);
  StartupReveal(const StartupReveal&) = delete;
  StartupReveal& operator=(const StartupReveal&) = delete;
  // Stops the timer; a window still cloaked stays as it is.
  ~StartupReveal();

  // The before-show handler of a normal start: cloaks `hwnd`, keeps it for
  // reveal() and starts the timer that calls reveal() after the delay (a
  // timer already running is replaced). A failure is logged as
  // "_cloak_until_ready failed: " and its text, and nothing is kept: the
  // window shows as it is. True when the window was cloaked.
  bool cloak_until_ready(std::uintptr_t hwnd);

  // The before-show handler of a start in the tray: cloaks `hwnd` alone (the
  // tray start lifts the cloak itself once the window is hidden). A failure
  // is logged as "_cloak_main_before_show failed: " and its text.
  bool cloak_before_show(std::uintptr_t hwnd);

  // Takes the kept window (none from then on) and lifts its cloak: the
  // page's first render (the page command window_reveal) or the timer,
  // whichever comes first. True when a window was kept; its uncloaking
  // failure is logged as "_reveal_main failed: " and its text.
  bool reveal();

 private:
  // The system's answer as a failure text; empty on success.
  std::string cloak(std::uintptr_t hwnd, bool cloaked) const;
  void stop_timer();

  Log log_error_;
  DwmSetAttribute set_;
  std::chrono::milliseconds delay_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::uintptr_t kept_ = 0;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace vesk::windows
