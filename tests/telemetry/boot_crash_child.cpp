// Test helper: a program that installs the crash guard the way the
// application does, then fails in the way its first argument names.
//   segv            a SIGSEGV in the main thread while a worker thread sleeps
//   throw           an exception out of main while the guard's hook is in force
//   main-failure    the same after the application's own crash hooks took over
//   thread-failure  an exception out of a detached thread; the process goes on
//   clean           a clean end: the guard is closed
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/core/threads.h"
#include "app/telemetry/crash_log.h"
#include "app/vesk_boot.h"

namespace {

// The fault is the point: UBSan's null check would stop the program before it.
[[gnu::noinline, gnu::no_sanitize("null")]] void write_through_null(volatile int* where) { *where = 42; }

void sleeping_worker() {
  pthread_setname_np(pthread_self(), "worker");
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  vesk_boot::install();
  std::string mode = argc > 1 ? argv[1] : "clean";
  if (mode == "segv") {
    std::thread(sleeping_worker).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_through_null(nullptr);
  } else if (mode == "throw") {
    const char* home = std::getenv("HOME");
    throw std::runtime_error(std::string("cannot load ") + (home ? home : "") + "/lib/libmissing.so");
  } else if (mode == "main-failure" || mode == "thread-failure") {
    vesk_boot::uninstall();
    install_crash_hooks(vesk_boot::data_dir());
    if (mode == "main-failure") throw std::logic_error("the window could not be made");
    std::thread([] { run_guarded("pool", [] { throw std::out_of_range("index 7"); }); }).join();
    std::puts("still running");
  }
  vesk_boot::close();
  return 0;
}
