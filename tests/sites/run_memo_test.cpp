#include "app/sites/run_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/core/sha256.h"
#include "app/sites/cookie_jar.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

std::string cookie(const std::string& name, const std::string& value, const std::string& expiry = "0") {
  return ".x.com\tTRUE\t/\tTRUE\t" + expiry + "\t" + name + "\t" + value + "\n";
}

TEST(RunMemoKey, JarNamesBecomeAFingerprintOfTheirCookies) {
  const std::string jar = cookie("auth_token", "tok") + cookie("ct0", "one");
  const std::string same_cookies = cookie("ct0", "one", "123456") + cookie("auth_token", "tok", "999");
  const std::vector<std::string> a = {"/usr/bin/gallery-dl", "--cookies", "/tmp/temp_cookies_preview_a.txt", "--", "u"};
  const std::vector<std::string> b = {"/usr/bin/gallery-dl", "--cookies", "/tmp/temp_cookies_preview_b.txt", "--", "u"};

  RunKey key_a = run_memo_key(a, a[2], jar);
  EXPECT_EQ(key_a, run_memo_key(b, b[2], same_cookies));
  EXPECT_EQ(key_a[2], "jar:" + *session_fingerprint(jar));
  EXPECT_NE(key_a, run_memo_key(b, b[2], cookie("auth_token", "other")));

  // Without a text, or without a path, the key is the plain command line.
  EXPECT_EQ(run_memo_key(a, a[2], std::nullopt), a);
  EXPECT_EQ(run_memo_key(a, "", jar), a);
  EXPECT_EQ(run_memo_key(a), a);

  // A jar without a usable cookie: the digest of the whole text (bytes that
  // are no UTF-8 written as "?").
  const std::string no_cookies = "# Netscape HTTP Cookie File\n\xff\n";
  EXPECT_EQ(run_memo_key(a, a[2], no_cookies)[2], "jar:" + sha256_hex("# Netscape HTTP Cookie File\n?\n"));
}

// A runner that blocks until released, counting its calls.
struct GatedRunner {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};
  ToolRunResult result{{"tool"}, 0, "out", ""};
  bool fail = false;

  ToolRunResult operator()() {
    ++calls;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
    if (fail) throw std::runtime_error("timed out");
    return result;
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

const CoalescedRuns::Keep keep_all = [](const ToolRunResult&) { return true; };
const CoalescedRuns::Keep keep_none = [](const ToolRunResult&) { return false; };

// Waits (up to a minute) until `done` holds.
bool await(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits until the slot of `key` exists, so that a second caller is sure to
// find the first one's run under way.
void await_in_flight(const CoalescedRuns& runs, const RunKey& key) {
  ASSERT_TRUE(await([&] { return runs.in_flight(key); }));
}

TEST(CoalescedRuns, ConcurrentCallersShareOneRun) {
  for (bool kept : {true, false}) {
    CoalescedRuns runs;
    GatedRunner gate;
    const RunKey key = {"tool", "a"};
    auto runner = [&] { return gate(); };
    const auto& keep = kept ? keep_all : keep_none;
    auto owner = std::async(std::launch::async, [&] { return runs.coalesced_run(key, runner, keep); });
    await_in_flight(runs, key);
    std::vector<std::future<CoalescedRuns::Result>> waiters;
    for (int i = 0; i < 7; ++i)
      waiters.push_back(std::async(std::launch::async, [&] { return runs.coalesced_run(key, runner, keep); }));
    // Every waiter has joined the run before it ends.
    ASSERT_TRUE(await([&] { return runs.waiting(key) == 7; }));
    gate.release();
    CoalescedRuns::Result first = owner.get();
    for (auto& w : waiters) EXPECT_EQ(w.get(), first);  // the very same record
    EXPECT_EQ(gate.calls, 1);
    EXPECT_EQ(first->out, "out");
    EXPECT_FALSE(runs.in_flight(key));
    EXPECT_EQ(runs.waiting(key), 0u) << "a run that ended has no waiters";
    EXPECT_EQ(runs.memoised(key), kept);
    // After the owner finished: reused when kept, run again when not.
    auto again = [] { return ToolRunResult{{"tool"}, 0, "again", ""}; };
    auto nothing = [] { return ToolRunResult{}; };
    runs.coalesced_run(key, again, keep);
    EXPECT_EQ(runs.coalesced_run(key, nothing, keep)->out, kept ? "out" : "");
  }
}

TEST(CoalescedRuns, KeptResultsLiveForTenMinutes) {
  CoalescedRuns runs;
  double now = 1000;
  runs.clock = [&] { return now; };
  int calls = 0;
  auto runner = [&] { return ToolRunResult{{}, 0, std::to_string(++calls), ""}; };
  const RunKey key = {"k"};

  EXPECT_EQ(runs.coalesced_run(key, runner, keep_all)->out, "1");
  now = 1599;
  EXPECT_EQ(runs.coalesced_run(key, runner, keep_all)->out, "1");
  now = 1600;
  EXPECT_EQ(runs.coalesced_run(key, runner, keep_all)->out, "2");
  EXPECT_EQ(calls, 2);

  // A read never prunes; a store prunes the expired entries of every key.
  now = 1700;
  runs.coalesced_run({"other"}, runner, keep_all);  // stored at 1700
  now = 2300;
  // `key` (stored at 1600) has expired: run again; the store prunes "other" (600 s old).
  EXPECT_EQ(runs.coalesced_run(key, runner, keep_all)->out, "4");
  EXPECT_FALSE(runs.memoised({"other"}));
  EXPECT_EQ(runs.memo_size(), 1u);

  now = 2400;
  runs.forget(key);
  EXPECT_EQ(runs.coalesced_run(key, runner, keep_all)->out, "5");
}

TEST(CoalescedRuns, AFailedRunLeavesWaitersToRunTheirOwn) {
  CoalescedRuns runs;
  GatedRunner gate;
  gate.fail = true;
  const RunKey key = {"tool", "b"};
  auto gated = [&] { return gate(); };
  auto owner = std::async(std::launch::async, [&] { return runs.coalesced_run(key, gated, keep_all); });
  await_in_flight(runs, key);
  std::atomic<int> own_runs{0};
  auto own = [&] {
    ++own_runs;
    return ToolRunResult{{}, 0, "own", ""};
  };
  auto waiter = std::async(std::launch::async, [&] { return runs.coalesced_run(key, own, keep_all); });
  ASSERT_TRUE(await([&] { return runs.waiting(key) == 1; }));
  gate.release();
  EXPECT_THROW(owner.get(), std::runtime_error);
  EXPECT_EQ(waiter.get()->out, "own");
  EXPECT_EQ(own_runs, 1);
  // Neither map keeps the key: the waiter's own run is not memoised.
  EXPECT_FALSE(runs.in_flight(key));
  EXPECT_FALSE(runs.memoised(key));
}

TEST(CoalescedRuns, AFailingKeepStillHandsTheResultToWaiters) {
  CoalescedRuns runs;
  GatedRunner gate;
  const RunKey key = {"tool", "c"};
  auto throwing_keep = [](const ToolRunResult&) -> bool { throw std::logic_error("keep"); };
  auto gated = [&] { return gate(); };
  auto owner = std::async(std::launch::async, [&] { return runs.coalesced_run(key, gated, throwing_keep); });
  await_in_flight(runs, key);
  auto own = [] { return ToolRunResult{{}, 0, "own", ""}; };
  auto waiter = std::async(std::launch::async, [&] { return runs.coalesced_run(key, own, keep_all); });
  ASSERT_TRUE(await([&] { return runs.waiting(key) == 1; }));
  gate.release();
  EXPECT_THROW(owner.get(), std::logic_error);
  EXPECT_EQ(waiter.get()->out, "out");
}

TEST(CoalescedRuns, AWaiterPastTheLimitRunsItsOwn) {
  CoalescedRuns runs;
  runs.wait_limit = 30ms;
  GatedRunner gate;
  const RunKey key = {"tool", "d"};
  auto gated = [&] { return gate(); };
  auto owner = std::async(std::launch::async, [&] { return runs.coalesced_run(key, gated, keep_all); });
  await_in_flight(runs, key);
  auto own = [] { return ToolRunResult{{}, 0, "own", ""}; };
  auto mine = runs.coalesced_run(key, own, keep_all);
  EXPECT_EQ(mine->out, "own");
  gate.release();
  EXPECT_EQ(owner.get()->out, "out");
  EXPECT_EQ(gate.calls, 1);
}

}  // namespace
}  // namespace vesk
