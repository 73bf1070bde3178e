/*
 * Changes environment variables for a scope, guarded by a frozen flag and a count of the process's
 * threads. Construction refuses with an exception when either guard fails, while destruction only
 * records a test failure and restores the value regardless.
 */
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/environment.h"

namespace vesk::test {

namespace {

std::atomic<bool> g_frozen{false};

// A thread that has just done its work may take a moment to end: wait for
// that, but not for one that keeps running.
std::size_t threads_after_grace() {
  // Polls every 5 ms for up to two seconds and returns as soon as one thread is left; otherwise
  // the caller gets the last count.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t threads = process::thread_count();
  while (threads > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threads = process::thread_count();
  }
  return threads;
}

}  // namespace

void freeze_environment() { g_frozen = true; }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (g_frozen) throw std::logic_error("ScopedEnv(" + name_ + ") while other threads run: set it before they start");
  // Throws before anything is changed, and the destructor of an unfinished object does not run, so
  // there is nothing to restore.
  if (std::size_t threads = threads_after_grace(); threads > 1) {
    throw std::logic_error("ScopedEnv(" + name_ + ") with " + std::to_string(threads) +
                           " threads in the process: set the environment before starting servers or threads");
  }
  // An empty previous_ means the variable was unset, which differs from a variable set to "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  try {
    // A destructor must not let an exception out, so both a surviving thread and a failed count
    // become test failures.
    if (std::size_t threads = threads_after_grace(); threads > 1) {
      ADD_FAILURE() << "~ScopedEnv(" << name_ << ") restores the environment with " << threads
                    << " threads in the process: stop servers and join threads before the environment goes";
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "~ScopedEnv(" << name_ << "): " << e.what();
  }
  if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// If a later member throws, the ones already built restore their variables. Members are destroyed
// in reverse order.
PrivateUserEnv::PrivateUserEnv(const std::filesystem::path& root)
    : home_("HOME", (root / "home").string()),
      xdg_config_("XDG_CONFIG_HOME", std::nullopt),
      tmpdir_("TMPDIR", (root / "tmp").string()),
      no_keyring_("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent") {
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "tmp");
}

}  // namespace vesk::test
