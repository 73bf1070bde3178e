#include "tests/support/processes.h"

#include <signal.h>

#include <fstream>
#include <thread>

namespace vesk::test {

namespace pp = process;
using namespace std::chrono_literals;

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

bool all_in_state(const std::vector<pid_t>& pids, char state, std::chrono::milliseconds timeout) {
  return poll_until(
      [&] {
        for (pid_t p : pids)
          if (proc_state(p) != state) return false;
        return true;
      },
      timeout);
}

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

}  // namespace vesk::test
