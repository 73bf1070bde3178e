// The environment changes only while the process has a single thread: the
// start-up setter and the tests' ScopedEnv both refuse otherwise.
#include "platform/environment.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/support/scoped_env.h"

namespace vesk {
namespace {

constexpr const char* kName = "VESK_ENVIRONMENT_TEST";

std::optional<std::string> value_of(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Runs `fn` while a second thread waits for it to finish.
template <typename F>
void with_another_thread(F&& fn) {
  std::promise<void> done;
  std::thread other([finished = done.get_future()]() mutable { finished.wait(); });
  try {
    fn();
  } catch (...) {
    done.set_value();
    other.join();
    throw;
  }
  done.set_value();
  other.join();
}

std::string logic_error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

TEST(Environment, ThreadsAreCounted) {
  EXPECT_EQ(process::thread_count(), 1u);
  with_another_thread([] { EXPECT_EQ(process::thread_count(), 2u); });
}

// The process layer's child starter lives as long as the process but never
// reads the environment: a program that has started children may still set it.
TEST(Environment, TheChildStarterIsNoReaderOfTheEnvironment) {
  process::SpawnOptions o;
  o.argv = {"true"};
  EXPECT_EQ(process::ChildProcess::spawn(o)->wait(), 0);
  EXPECT_EQ(process::thread_count(), 1u);
  test::ScopedEnv scoped(kName, "set after a child ran");
  EXPECT_EQ(value_of(kName), "set after a child ran");
}

// A joined thread stays listed while the kernel ends it, a moment after the
// join has returned.
TEST(Environment, AJoinedThreadIsNoLongerCounted) {
  for (int i = 0; i < 1000; ++i) {
    std::thread([] {}).join();
    ASSERT_EQ(process::thread_count(), 1u) << "after " << i << " threads";
  }
}

TEST(Environment, TheStartUpSetterRefusesWhileAnotherThreadRuns) {
  test::ScopedEnv restore(kName, std::nullopt);
  std::string error;
  with_another_thread([&] { error = logic_error_of([] { process::set_environment_variable(kName, "late"); }); });
  EXPECT_NE(error.find(kName), std::string::npos) << error;
  EXPECT_EQ(value_of(kName), std::nullopt);

  process::set_environment_variable(kName, "early");
  EXPECT_EQ(value_of(kName), "early");
}

TEST(Environment, AScopedEnvIsRefusedWhileAnotherThreadRuns) {
  std::string error;
  with_another_thread([&] { error = logic_error_of([] { test::ScopedEnv late(kName, "late"); }); });
  EXPECT_NE(error.find(kName), std::string::npos) << error;
  EXPECT_EQ(value_of(kName), std::nullopt);
}

// Restores while a second thread runs: a failure is recorded and the value is
// restored all the same.
void restore_beside_another_thread() {
  std::optional<test::ScopedEnv> env;
  env.emplace(kName, "set");
  with_another_thread([&] { env.reset(); });
}

TEST(Environment, AScopedEnvRestoringBesideAnotherThreadFailsTheTestAndStillRestores) {
  EXPECT_NONFATAL_FAILURE(restore_beside_another_thread(), "~ScopedEnv(VESK_ENVIRONMENT_TEST)");
  EXPECT_EQ(value_of(kName), std::nullopt);
}

}  // namespace
}  // namespace vesk
