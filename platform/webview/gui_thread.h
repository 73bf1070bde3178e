#pragma once
// The GUI thread of the process and the carrying of work onto it.
//
// Qt widgets and pages may be touched only on the GUI thread (the thread that
// created the application object). Other threads post work to it; a blocking
// call waits for the result and fails at once, instead of hanging, when it is
// made on the GUI thread itself or once the GUI loop has ended.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "app/core/page_channel.h"

namespace vesk::webview {

// A GUI call that could not run or failed: made on the GUI thread, after the
// loop ended, window gone, script error. A page error of the core, so that the
// event channel treats every failure alike.
struct GuiUnavailable : PageError {
  using PageError::PageError;
};

// True on the thread that created the application object.
bool on_gui_thread();
// True once the GUI loop has ended (or before any application exists).
bool gui_loop_ended();

// Queues fn on the GUI thread. Returns false (and drops fn) once the loop has
// ended. Tasks run one at a time in the order they were posted.
bool post_to_gui(std::function<void()> fn);
// Tests: while set, every post is refused as after the end of the loop.
void refuse_posts_for_tests(bool refuse);

// One result that a GUI task hands to a waiting thread. Whoever settles it
// first wins; the end of the GUI loop fails every one still waiting.
class PendingCall : public std::enable_shared_from_this<PendingCall> {
 public:
  virtual ~PendingCall() = default;
  // Wakes the waiter with a failure; false when it was settled already.
  bool fail(const std::string& error);
  // Wakes the waiter with the exception the work raised, to be raised again
  // in the waiting thread as it is; false when it was settled already.
  bool fail_with(std::exception_ptr raised);
  // Blocks until settled; throws the work's own exception, or
  // GuiUnavailable with the failure text when the work could not run.
  void wait_settled();
  bool settled() const;

 protected:
  bool settle_locked(std::unique_lock<std::mutex>& lock);
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool settled_ = false;
  std::optional<std::string> error_;
  std::exception_ptr raised_;
};

template <typename T>
class Pending : public PendingCall {
 public:
  bool resolve(T value) {
    std::unique_lock lock(mutex_);
    if (settled_) return false;
    value_ = std::move(value);
    return settle_locked(lock);
  }
  T wait() {
    wait_settled();
    std::lock_guard lock(mutex_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

// Registers a waiter so that the end of the GUI loop fails it; unregistered
// when it is settled.
void track_pending(const std::shared_ptr<PendingCall>& call);

// Runs fn on the GUI thread and returns its result; throws what fn threw
// (the same exception, type and all) or GuiUnavailable when it cannot run.
// On the GUI thread itself fn runs directly when `allow_on_gui` is set,
// otherwise the call fails at once.
template <typename T>
T call_on_gui(std::function<T()> fn, bool allow_on_gui = false);

// Called by the application object: records the GUI thread, and at the end of
// the loop fails every waiter and refuses new work.
void gui_loop_starting();
void gui_loop_finished();

// ---- implementation ----

template <typename T>
T call_on_gui(std::function<T()> fn, bool allow_on_gui) {
  if (on_gui_thread()) {
    if (!allow_on_gui) throw GuiUnavailable("cannot wait for the GUI thread on the GUI thread");
    return fn();
  }
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  auto pending = std::make_shared<Pending<Stored>>();
  track_pending(pending);
  bool posted = post_to_gui([pending, fn = std::move(fn)] {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        pending->resolve(true);
      } else {
        pending->resolve(fn());
      }
    } catch (...) {
      pending->fail_with(std::current_exception());
    }
  });
  if (!posted) pending->fail("the GUI loop has ended");
  if constexpr (std::is_void_v<T>) {
    pending->wait();
  } else {
    return pending->wait();
  }
}

}  // namespace vesk::webview
