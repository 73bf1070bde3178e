#pragma once
// Identical probe runs (the same tool command line with the same cookies) run
// once: a caller that arrives while the same run is under way waits for it
// and shares its result, and a result its caller marks as reusable is handed
// out again for ten minutes without a new process. Used by the gallery post
// preview (gallery-dl) and the link information probes (yt-dlp).
//
// The memo and the in-flight table are each guarded by one lock held for a
// single map operation only: no lock is held while a tool runs or while a
// caller waits, so unrelated runs never wait on each other.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// How long a kept result is handed out again.
inline constexpr double kInfoRunMemoTtlS = 600;
// How long a caller waits for an identical run before it runs its own.
inline constexpr std::chrono::seconds kRunWaitLimit{90};

// One finished tool run.
struct ToolRunResult {
  std::vector<std::string> args;
  int returncode = 0;  // -1 for a run stopped by its time limit
  std::string out;
  std::string err;
};

// The identity of "the same run": the command line, one text per argument,
// with the random name of its temporary cookie file replaced by a tag of the
// cookies it holds ("jar:" and the jar's session fingerprint, or the SHA-256
// of the whole text when the jar holds no usable cookie). No cookie value
// ever enters a key. `jar_path` and `jar_txt` count only when both are given.
using RunKey = std::vector<std::string>;
RunKey run_memo_key(const std::vector<std::string>& cmd, const std::optional<std::string>& jar_path = std::nullopt,
                    const std::optional<std::string>& jar_txt = std::nullopt);

class CoalescedRuns {
 public:
  using Result = std::shared_ptr<const ToolRunResult>;
  using Runner = std::function<ToolRunResult()>;
  using Keep = std::function<bool(const ToolRunResult&)>;

  // Runs `runner` at most once per key at a time and returns its result; a
  // result younger than kInfoRunMemoTtlS that `keep` accepted is returned
  // without a run. Callers of one run share one result object. A failure of
  // `runner` or `keep` reaches the caller that ran it; callers waiting on a
  // failed run then run their own.
  Result coalesced_run(const RunKey& key, const Runner& runner, const Keep& keep);

  // Removes the kept result of `key`, if any (a cancelled request's).
  void forget(const RunKey& key);

  bool memoised(const RunKey& key) const;
  bool in_flight(const RunKey& key) const;
  // How many callers wait on the run of `key` under way (its owner not counted).
  size_t waiting(const RunKey& key) const;
  size_t memo_size() const;

  // Wall-clock seconds; tests move time on.
  std::function<double()> clock;
  std::chrono::milliseconds wait_limit = kRunWaitLimit;

  CoalescedRuns();

 private:
  struct Slot;
  double now() const;
  void store(const RunKey& key, const Result& result);

  mutable std::mutex memo_mutex_;
  std::map<RunKey, std::pair<double, Result>> run_memo_;  // key -> (stored at, result)
  mutable std::mutex inflight_mutex_;
  std::map<RunKey, std::shared_ptr<Slot>> run_inflight_;
};

}  // namespace vesk
