/*
 * Carries work from other threads onto the GUI thread through Qt's event queue and wakes the
 * threads that wait for its results. One context behind a mutex holds the loop's state, the object
 * that queued tasks are addressed to and weak references to the waiters. gui_loop_starting opens
 * it for posts and gui_loop_finished closes it; each PendingCall has a mutex of its own.
 */
#include "platform/webview/gui_thread.h"

#include <QCoreApplication>
#include <QObject>
#include <thread>
#include <vector>

namespace vesk::webview {
namespace {

// The process has one GUI thread; its context is leaked on purpose so that
// detached threads may still ask for it while the process exits.
struct GuiContext {
  std::mutex mutex;
  std::thread::id gui_thread;
  QObject* poster = nullptr;  // lives in the GUI thread; queued tasks target it
  bool ended = true;
  bool refusing = false;  // tests
  std::vector<std::weak_ptr<PendingCall>> waiters;
};

GuiContext& context() {
  static GuiContext* ctx = new GuiContext();
  return *ctx;
}

}  // namespace

bool on_gui_thread() {
  auto& ctx = context();
  std::lock_guard lock(ctx.mutex);
  return ctx.poster && ctx.gui_thread == std::this_thread::get_id();
}

bool gui_loop_ended() {
  auto& ctx = context();
  std::lock_guard lock(ctx.mutex);
  return ctx.ended;
}

bool post_to_gui(std::function<void()> fn) {
  auto& ctx = context();
  // Held across the queuing, so that gui_loop_finished cannot take and delete the poster between
  // the check and invokeMethod.
  std::lock_guard lock(ctx.mutex);
  if (ctx.ended || ctx.refusing || !ctx.poster) return false;
  QMetaObject::invokeMethod(ctx.poster, std::move(fn), Qt::QueuedConnection);
  return true;
}

void refuse_posts_for_tests(bool refuse) {
  auto& ctx = context();
  std::lock_guard lock(ctx.mutex);
  ctx.refusing = refuse;
}

void track_pending(const std::shared_ptr<PendingCall>& call) {
  auto& ctx = context();
  std::unique_lock lock(ctx.mutex);
  if (ctx.ended) {
    lock.unlock();
    call->fail("the GUI loop has ended");
    return;
  }
  // Settled calls are not removed one by one; from 64 entries on, each new call first sweeps out
  // the expired and settled ones.
  if (ctx.waiters.size() >= 64) {
    std::erase_if(ctx.waiters, [](const std::weak_ptr<PendingCall>& w) {
      auto p = w.lock();
      return !p || p->settled();
    });
  }
  ctx.waiters.push_back(call);
}

void gui_loop_starting() {
  auto& ctx = context();
  std::lock_guard lock(ctx.mutex);
  ctx.gui_thread = std::this_thread::get_id();
  if (!ctx.poster) ctx.poster = new QObject();
  ctx.ended = false;
}

void gui_loop_finished() {
  auto& ctx = context();
  std::vector<std::weak_ptr<PendingCall>> waiters;
  QObject* poster = nullptr;
  {
    // Setting ended and taking the list are one step: a call registering now is either in the list
    // or fails in track_pending.
    std::lock_guard lock(ctx.mutex);
    ctx.ended = true;
    waiters.swap(ctx.waiters);
    std::swap(poster, ctx.poster);
  }
  delete poster;  // on the GUI thread: nothing can post to it any more
  for (auto& w : waiters)
    if (auto p = w.lock()) p->fail("the GUI loop has ended");
}

// Expects the lock held and the result already stored.
bool PendingCall::settle_locked(std::unique_lock<std::mutex>& lock) {
  settled_ = true;
  lock.unlock();
  cv_.notify_all();
  return true;
}

bool PendingCall::fail(const std::string& error) {
  std::unique_lock lock(mutex_);
  if (settled_) return false;
  error_ = error;
  return settle_locked(lock);
}

bool PendingCall::fail_with(std::exception_ptr raised) {
  std::unique_lock lock(mutex_);
  if (settled_) return false;
  raised_ = std::move(raised);
  return settle_locked(lock);
}

void PendingCall::wait_settled() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return settled_; });
  // At most one of the two is set, since only the first settlement stores anything.
  if (raised_) std::rethrow_exception(raised_);
  if (error_) throw GuiUnavailable(*error_);
}

bool PendingCall::settled() const {
  std::lock_guard lock(mutex_);
  return settled_;
}

}  // namespace vesk::webview
