#include "app/core/threads.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace vesk {
namespace {
std::atomic<UnhandledFailureHook> g_hook{nullptr};
}  // namespace

void set_unhandled_failure_hook(UnhandledFailureHook hook) { g_hook.store(hook); }

void run_guarded(const std::string& thread_name, const std::function<void()>& fn) noexcept {
  std::string what;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  try {
    if (auto hook = g_hook.load()) hook(thread_name, what);
    else std::fprintf(stderr, "Unhandled failure in thread %s: %s\n", thread_name.c_str(), what.c_str());
  } catch (...) {
  }
}

void start_detached(std::string thread_name, std::function<void()> fn) {
  std::thread([name = std::move(thread_name), fn = std::move(fn)] { run_guarded(name, fn); }).detach();
}

}  // namespace vesk
