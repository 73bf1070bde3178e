#pragma once
// How a child is forked and made ready to exec. Internal to the process
// layer (platform/process.cpp is its one caller).
#include <sys/types.h>

namespace vesk::process::detail {

// What the child does between fork and exec, all decided by the parent: the
// child of a threaded process may make only system calls until it execs.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // null: ours
  int stdin_fd = -1;          // -1: /dev/null
  // For stdout and stderr: a descriptor to put there, kNull or kInherit;
  // stderr may also be kSameAsStdout.
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool new_session = false;
  bool dies_with_app = true;
};

inline constexpr int kInherit = -1;
inline constexpr int kNull = -2;
inline constexpr int kSameAsStdout = -3;

// The name of the thread that starts children (what /proc shows of it).
inline constexpr const char* kStarterThreadName = "vesk-starter";

struct StartedChild {
  pid_t pid = -1;
  int error = 0;  // errno of the step that failed (fork, a redirection, exec); pid is then -1
};

// Forks and execs `plan` from the one thread that starts children. That
// thread lives as long as the process, so the parent-death signal a child
// asks for (dies_with_app) comes when the application ends, not when the
// thread that asked for the child does.
StartedChild start_child(const ChildPlan& plan);

}  // namespace vesk::process::detail
