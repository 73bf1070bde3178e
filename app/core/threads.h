#pragma once
// Threads of the application. A failure that no code handled inside a thread
// is reported through one hook (the crash log) and ends only that thread: it
// never takes the process down.
#include <functional>
#include <string>

namespace vesk {

using UnhandledFailureHook = void (*)(const std::string& thread_name, const std::string& what);

// Installed once by the crash hooks at start-up; until then failures go to stderr.
void set_unhandled_failure_hook(UnhandledFailureHook hook);

// Runs fn, catching whatever escapes it and reporting it under thread_name.
void run_guarded(const std::string& thread_name, const std::function<void()>& fn) noexcept;

// Starts a detached ("daemon") thread running fn under run_guarded. Whatever
// fn touches must outlive it or tolerate the GUI being gone.
void start_detached(std::string thread_name, std::function<void()> fn);

}  // namespace vesk
