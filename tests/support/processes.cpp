/*
 * Reads process states and memory figures from /proc and builds waits and measurements on them.
 * The waiting functions poll a condition every 10 ms until it holds or the time is up. start_tree
 * supplies a process tree to look at, and TreeMemoryPeak samples the memory of this process and
 * its descendants on a thread of its own.
 */
#include "tests/support/processes.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace vesk::test {

namespace pp = process;
using namespace std::chrono_literals;

// The program name stands in parentheses and may itself contain spaces or ")", so the search runs
// from the end: "42 (a) b) S 1" gives 'S', two characters after the last ")".
char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '?';
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

bool process_exists(pid_t pid) {
  char s = proc_state(pid);
  return s != '?' && s != 'Z' && s != 'X';
}

namespace {
template <class Pred>
bool poll_until(Pred pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // time-out of zero.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}
}  // namespace

bool all_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout) {
  return poll_until(
      [&] {
        for (pid_t p : pids)
          if (process_exists(p)) return false;
        return true;
      },
      timeout);
}

// A process that is gone reads as '?', so it never matches a real state letter and the wait runs
// to its time-out.
bool all_in_state(const std::vector<pid_t>& pids, char state, std::chrono::milliseconds timeout) {
  return poll_until(
      [&] {
        for (pid_t p : pids)
          if (proc_state(p) != state) return false;
        return true;
      },
      timeout);
}

// Here a process that is gone counts as having left the state.
bool none_in_state(const std::vector<pid_t>& pids, char state, std::chrono::milliseconds timeout) {
  return poll_until(
      [&] {
        for (pid_t p : pids)
          if (proc_state(p) == state) return false;
        return true;
      },
      timeout);
}

std::shared_ptr<pp::ChildProcess> start_tree(const std::string& script, size_t descendants) {
  pp::SpawnOptions o;
  o.argv = {"sh", "-c", script};
  o.stdout_mode = pp::Output::Null;
  o.stderr_mode = pp::Output::Null;
  // A session of its own: whatever of the tree outlives the test (orphans of
  // a root that was killed alone) goes with its process group.
  o.new_session = true;
  // The handle's deleter kills the process group before it frees the object. The root leads that
  // group, as it has its own session, so its pid names the group.
  std::shared_ptr<pp::ChildProcess> child(pp::ChildProcess::spawn(o).release(), [](pp::ChildProcess* root) {
    ::killpg(root->pid(), SIGKILL);
    delete root;
  });
  poll_until([&] { return pp::list_descendants(child->pid()).size() >= descendants; }, 10s);
  return child;
}

std::vector<pid_t> tree_pids(pid_t root) {
  std::vector<pid_t> out{root};
  for (const auto& d : pp::list_descendants(root)) out.push_back(d.pid);
  return out;
}

std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Pages shared between processes are counted once for each of them.
std::uint64_t tree_resident_bytes() {
  std::uint64_t sum = 0;
  for (pid_t pid : tree_pids(getpid())) sum += resident_bytes(pid);
  return sum;
}

struct TreeMemoryPeak::State {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> peak{0};
  std::thread sampler;
};

TreeMemoryPeak::TreeMemoryPeak() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  // The first sample is taken before the thread starts, so even an immediate stop() returns a
  // measured value. From then on only the sampler writes the peak, so a plain compare and store is
  // enough.
  s->peak = tree_resident_bytes();
  s->sampler = std::thread([s] {
    while (!s->stop) {
      std::uint64_t now = tree_resident_bytes();
      if (now > s->peak) s->peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

TreeMemoryPeak::~TreeMemoryPeak() { stop(); }

// May be called repeatedly: the thread is joined once, and the destructor's own call then finds
// nothing left to join.
std::uint64_t TreeMemoryPeak::stop() {
  state_->stop = true;
  if (state_->sampler.joinable()) state_->sampler.join();
  return state_->peak;
}

}  // namespace vesk::test
