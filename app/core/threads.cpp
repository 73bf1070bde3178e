/*
 * Runs thread functions so that an escaping exception is reported instead of ending the process.
 * start_detached wraps the function in run_guarded, which records the exception's type and
 * message, then hands them to the installed hook or, without one, to stderr. The hook is shared by
 * all threads and therefore atomic.
 */
#include "app/core/threads.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <typeinfo>

namespace vesk {
namespace {
std::atomic<UnhandledFailureHook> g_hook{nullptr};
}  // namespace

UnhandledFailureHook set_unhandled_failure_hook(UnhandledFailureHook hook) { return g_hook.exchange(hook); }

void print_unhandled_failure(const UnhandledFailure& f) {
  std::fprintf(stderr, "Unhandled failure in thread %s: %s: %s\n", f.thread_name.c_str(), f.type.c_str(),
               f.what.c_str());
}

std::string current_exception_type_name() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return {};
  int status = 0;
  // __cxa_demangle allocates with malloc, so the buffer is released with free.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

std::string current_exception_message() {
  try {
    // Rethrows the current exception to sort it by type; with none being handled, this would call
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void run_guarded(const std::string& thread_name, const std::function<void()>& fn) noexcept {
  UnhandledFailure failure{thread_name, {}, {}};
  try {
    fn();
    return;
  } catch (...) {
    failure.type = current_exception_type_name();
    failure.what = current_exception_message();
  }
  try {
    // Loaded once, so a concurrent exchange cannot change the pointer between test and call.
    if (auto hook = g_hook.load()) hook(failure);
    else print_unhandled_failure(failure);
  } catch (...) {
    // Reporting the failure failed too (the hook, or stderr): nothing is left to tell.
  }
}

void start_detached(std::string thread_name, std::function<void()> fn) {
  std::thread([name = std::move(thread_name), fn = std::move(fn)] { run_guarded(name, fn); }).detach();
}

}  // namespace vesk
