/*
 * Lets callers with equal keys share one tool run and reuses kept results for kInfoRunMemoTtlS
 * seconds. A call looks in the memo, then in the table of runs under way; the first caller there
 * becomes the owner and runs the tool, later ones wait on its future. Each map has its own mutex,
 * the two are not held together, and neither is held while the runner works.
 */
#include "app/sites/run_memo.h"

#include <future>

#include "app/core/sha256.h"
#include "app/core/text.h"
#include "app/sites/cookie_jar.h"

namespace vesk {

namespace {

// The text's bytes with every byte that is not part of valid UTF-8 written as "?".
std::string utf8_or_question_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n = decode_utf8(text, i, cp);
    if (n == 0) {
      out += '?';
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Steady time, so a change of the system clock cannot age or revive memo entries.
double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Replaces each argument equal to the jar path with a tag drawn from the jar's content, so the
// same session under different paths gives the same key. The content hash serves when there is no
// fingerprint.
RunKey run_memo_key(const std::vector<std::string>& cmd, const std::optional<std::string>& jar_path,
                    const std::optional<std::string>& jar_txt) {
  if (!jar_path || jar_path->empty() || !jar_txt) return cmd;
  std::optional<std::string> fingerprint = session_fingerprint(*jar_txt);
  std::string tag =
      "jar:" + (fingerprint && !fingerprint->empty() ? *fingerprint : sha256_hex(utf8_or_question_marks(*jar_txt)));
  RunKey key = cmd;
  for (auto& arg : key)
    if (arg == *jar_path) arg = tag;
  return key;
}

// One run under way: the waiters hold the future, the owner fulfils the
// promise once (with the result, or null when the run failed).
struct CoalescedRuns::Slot {
  std::promise<Result> done;
  std::shared_future<Result> result = done.get_future().share();
  size_t waiters = 0;  // under inflight_mutex_
};

CoalescedRuns::CoalescedRuns() : clock(monotonic_seconds) {}

double CoalescedRuns::now() const { return clock(); }

CoalescedRuns::Result CoalescedRuns::coalesced_run(const RunKey& key, const Runner& runner, const Keep& keep) {
  {
    std::lock_guard lock(memo_mutex_);
    auto it = run_memo_.find(key);
    if (it != run_memo_.end() && now() - it->second.first < kInfoRunMemoTtlS) return it->second.second;
  }

  auto mine = std::make_shared<Slot>();
  std::shared_ptr<Slot> owner;
  {
    std::lock_guard lock(inflight_mutex_);
    owner = run_inflight_.try_emplace(key, mine).first->second;
    // Counts everyone who joined; it is not lowered when a wait times out.
    if (owner != mine) ++owner->waiters;
  }

  if (owner != mine) {
    // Another caller runs this key: share its result, or run our own when it
    // failed or is still running past the wait limit.
    if (owner->result.wait_for(wait_limit) == std::future_status::ready) {
      if (Result shared = owner->result.get()) return shared;
    }
    // This result goes neither into the memo nor to other waiters.
    return std::make_shared<const ToolRunResult>(runner());
  }

  Result res;
  auto finish = [&] {
    {
      std::lock_guard lock(inflight_mutex_);
      // Waiters hold the slot through their own shared_ptr, so it outlives its removal from the
      // map.
      run_inflight_.erase(key);
    }
    mine->done.set_value(res);
  };
  try {
    res = std::make_shared<const ToolRunResult>(runner());
    // Stored before the slot is removed, so a caller arriving after the removal can find a kept
    // result in the memo.
    if (keep(*res)) store(key, res);
  } catch (...) {
    // Wakes the waiters before rethrowing. If the runner threw, they get null and each runs its
    // own.
    finish();
    throw;
  }
  finish();
  return res;
}

void CoalescedRuns::store(const RunKey& key, const Result& result) {
  std::lock_guard lock(memo_mutex_);
  double t = now();
  run_memo_.insert_or_assign(key, std::make_pair(t, result));
  // Sweeps all expired entries, since keys that are not asked for again would otherwise stay.
  for (auto it = run_memo_.begin(); it != run_memo_.end();) {
    if (t - it->second.first >= kInfoRunMemoTtlS) it = run_memo_.erase(it);
    else ++it;
  }
}

void CoalescedRuns::forget(const RunKey& key) {
  std::lock_guard lock(memo_mutex_);
  run_memo_.erase(key);
}

// Ignores age: an expired entry counts until a store sweeps it or forget removes it.
bool CoalescedRuns::memoised(const RunKey& key) const {
  std::lock_guard lock(memo_mutex_);
  return run_memo_.count(key) != 0;
}

bool CoalescedRuns::in_flight(const RunKey& key) const {
  std::lock_guard lock(inflight_mutex_);
  return run_inflight_.count(key) != 0;
}

size_t CoalescedRuns::waiting(const RunKey& key) const {
  std::lock_guard lock(inflight_mutex_);
  auto it = run_inflight_.find(key);
  return it == run_inflight_.end() ? 0 : it->second->waiters;
}

size_t CoalescedRuns::memo_size() const {
  std::lock_guard lock(memo_mutex_);
  return run_memo_.size();
}

}  // namespace vesk
