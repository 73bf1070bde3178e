#pragma once
// Looking at processes through /proc in tests: states, trees, waits.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vesk::test {

// The state letter of /proc/<pid>/stat ('?' when the process is gone).
char proc_state(pid_t pid);
// Running or stopped: not gone and not a zombie.
bool process_exists(pid_t pid);
// This process's peak resident memory so far, in bytes (VmHWM).
std::uint64_t peak_resident_bytes();
// Waits until none of `pids` exists; false on time-out.
bool all_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until every one of `pids` is in `state` ('T' stopped, 'S' sleeping...).
bool all_in_state(const std::vector<pid_t>& pids, char state,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until no one of `pids` is in `state`.
bool none_in_state(const std::vector<pid_t>& pids, char state,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Starts `sh -c script` (output to /dev/null, in a session of its own) and
// waits until it has `descendants` descendants. Whatever is left of the tree
// is killed when the last handle goes.
std::shared_ptr<process::ChildProcess> start_tree(const std::string& script, size_t descendants);
// `root` and all of its descendants now.
std::vector<pid_t> tree_pids(pid_t root);
// The resident memory of `pid` now (VmRSS), 0 when it is gone.
std::uint64_t resident_bytes(pid_t pid);

// The highest resident memory of this process and all of its descendants
// together, sampled every few milliseconds from construction to stop().
class TreeMemoryPeak {
 public:
  TreeMemoryPeak();
  ~TreeMemoryPeak();
  TreeMemoryPeak(const TreeMemoryPeak&) = delete;
  TreeMemoryPeak& operator=(const TreeMemoryPeak&) = delete;
  // Ends the sampling; the peak in bytes.
  std::uint64_t stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// The same sum once.
std::uint64_t tree_resident_bytes();

// A bound on the memory an attack may add, as this build sees it: the
// sanitizer's allocator shadows every byte and keeps freed memory in its
// quarantine, so its builds get twice the product's bound.
constexpr std::uint64_t memory_growth_bound(std::uint64_t product_bound) {
#if defined(__SANITIZE_ADDRESS__)
  return 2 * product_bound;
#else
  return product_bound;
#endif
}

}  // namespace vesk::test
