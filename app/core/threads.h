#pragma once
// Threads of the application. A failure that no code handled inside a thread
// is reported through one hook (the crash log) and ends only that thread: it
// never takes the process down.
#include <functional>
#include <string>

namespace vesk {

struct UnhandledFailure {
  std::string thread_name;
  std::string type;  // the exception's type, demangled ("std::runtime_error")
  std::string what;  // its message
};

using UnhandledFailureHook = void (*)(const UnhandledFailure& failure);

// Installed once by the crash hooks at start-up; until then failures go to
// stderr. Returns the hook it replaced (null: the stderr default).
UnhandledFailureHook set_unhandled_failure_hook(UnhandledFailureHook hook);

// Writes the failure to stderr, as happens when no hook is installed.
void print_unhandled_failure(const UnhandledFailure& failure);

// Runs fn, catching whatever escapes it and reporting it under thread_name.
void run_guarded(const std::string& thread_name, const std::function<void()>& fn) noexcept;

// Starts a detached ("daemon") thread running fn under run_guarded. Whatever
// fn touches must outlive it or tolerate the GUI being gone.
void start_detached(std::string thread_name, std::function<void()> fn);

// The demangled type of the exception being handled ("" when none).
std::string current_exception_type_name();
// The message of the exception being handled: what() of a standard
// exception, else "unknown exception". Call inside a handler only.
std::string current_exception_message();

}  // namespace vesk
