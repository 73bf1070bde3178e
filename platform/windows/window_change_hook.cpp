#include "platform/windows/window_change_hook.h"

#include <exception>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#endif

namespace vesk::windows {

namespace {

// What the hook of one block knows; lives on the stack of the call.
struct ChangeWatch {
  std::uintptr_t hwnd = 0;
  const std::function<void()>* on_change = nullptr;
  bool called = false;
  std::exception_ptr failure;
#if defined(_WIN32)
  decltype(&::CallNextHookEx) next_hook = nullptr;
#endif

  void call() {
    if (called) return;
    called = true;
    try {
      (*on_change)();
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

// The system gives a hook procedure no context of its own: the block running
// on this thread is found here.
thread_local ChangeWatch* active_watch = nullptr;

#if defined(_WIN32)
LRESULT CALLBACK window_procedure_hook(int code, WPARAM wparam, LPARAM lparam) {
  ChangeWatch* watch = active_watch;
  if (watch == nullptr) return 0;
  if (code == HC_ACTION) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (sent->message == WM_WINDOWPOSCHANGED && reinterpret_cast<std::uintptr_t>(sent->hwnd) == watch->hwnd) {
      watch->call();
    }
  }
  return watch->next_hook(nullptr, code, wparam, lparam);
}

// The thread's hook for the time of one block; a hook the system refuses
// leaves only the call after the block.
class ThreadHook {
 public:
  explicit ThreadHook(ChangeWatch& watch) {
    try {
      static const auto set_hook = system_function<decltype(&::SetWindowsHookExW)>("user32", "SetWindowsHookExW");
      static const auto next_hook = system_function<decltype(&::CallNextHookEx)>("user32", "CallNextHookEx");
      watch.next_hook = next_hook;
      hook_ = set_hook(WH_CALLWNDPROC, &window_procedure_hook, nullptr, GetCurrentThreadId());
    } catch (const OsError&) {
      hook_ = nullptr;
    }
  }
  ThreadHook(const ThreadHook&) = delete;
  ThreadHook& operator=(const ThreadHook&) = delete;
  ~ThreadHook() {
    if (hook_ == nullptr) return;
    try {
      static const auto unhook = system_function<decltype(&::UnhookWindowsHookEx)>("user32", "UnhookWindowsHookEx");
      unhook(hook_);
    } catch (const OsError&) {
      // user32 answered the installation, so it is loaded; nothing to undo.
    }
  }

 private:
  HHOOK hook_ = nullptr;
};
#else
struct ThreadHook {
  explicit ThreadHook(ChangeWatch&) {}
};
#endif

// Makes `watch` the thread's block for its lifetime.
class ActiveWatch {
 public:
  explicit ActiveWatch(ChangeWatch& watch) {
    if (active_watch != nullptr) throw std::logic_error("a window-change block is already running on this thread");
    active_watch = &watch;
  }
  ActiveWatch(const ActiveWatch&) = delete;
  ActiveWatch& operator=(const ActiveWatch&) = delete;
  ~ActiveWatch() { active_watch = nullptr; }
};

}  // namespace

void with_window_change_hook(std::uintptr_t hwnd, const std::function<void()>& on_change,
                             const std::function<void()>& block) {
  if (!on_change) {
    if (block) block();
    return;
  }
  ChangeWatch watch;
  watch.hwnd = hwnd;
  watch.on_change = &on_change;
  {
    ActiveWatch active(watch);
    [[maybe_unused]] ThreadHook hook(watch);
    if (block) block();
  }
  if (watch.failure) std::rethrow_exception(watch.failure);
  watch.call();
  if (watch.failure) std::rethrow_exception(watch.failure);
}

}  // namespace vesk::windows
