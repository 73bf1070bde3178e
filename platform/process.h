#pragma once
// The process layer: the only code that starts children. Children are spawned
// with an argv list (never a shell), stdin from /dev/null unless a pipe is
// asked for, and are reaped by their handle; they die with this process
// (a parent-death signal asked for before exec). Signals go only to a child this
// process started and has not reaped, or to its descendants as listed from
// /proc at that moment (checked against their start time, so a recycled PID
// is never hit).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::process {

inline constexpr bool kIsWindows = false;
inline constexpr int kCreateNoWindow = 0;
inline constexpr const char* kExeSuffix = "";
// The access right the Windows variant opens a process with to stop or continue it.
inline constexpr unsigned kProcessSuspendResume = 2048;

struct SpawnError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Output { Pipe, Null, Inherit, ToStdout /* stderr only: merged into stdout's pipe */ };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
  std::optional<std::filesystem::path> cwd;
  // Environment changes over the current environment: a value sets, nullopt unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Output stdout_mode = Output::Pipe;
  Output stderr_mode = Output::Pipe;
  bool stdin_pipe = false;   // otherwise /dev/null
  bool new_session = false;  // setsid(): detached from our terminal and group
  // Every other child is killed (SIGKILL) when this process ends, however it
  // ends; only the relaunch of the application and what is handed to the
  // desktop (its opener, a browser) stay.
  bool outlives_app = false;
};

// A started child. The destructor kills and reaps a child that is still
// running, so a handle never leaks a process or a zombie.
class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> spawn(const SpawnOptions& options);  // throws SpawnError
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_fd_; }  // -1 when not piped
  int stderr_fd() const { return err_fd_; }
  int stdin_fd() const { return in_fd_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();

  // Exit status once the child has ended (reaping it): the exit code, or
  // minus the signal number that ended it. Thread-safe.
  std::optional<int> poll();
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();
  bool running() { return !poll().has_value(); }

  // Signals the child unless it has been reaped already; false when it had
  // already ended.
  bool send_signal(int signal);
  bool terminate();  // SIGTERM
  bool kill();       // SIGKILL

  // Lets the child outlive this handle (a program started in a session of
  // its own, with outlives_app, just before this process exits): it is no
  // longer killed or signalled, and a thread reaps it when it ends. No other
  // call may follow.
  void detach();

 private:
  ChildProcess() = default;
  struct State;
  std::shared_ptr<State> state_;
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1, in_fd_ = -1;
};

struct RunResult {
  int exit_code = -1;  // minus the signal number when killed by a signal
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs argv to completion, feeding `input` on stdin when given and capturing
// both outputs. Past `timeout`, the child and its descendants are killed and
// `timed_out` is set. Throws SpawnError when the program cannot be started.
RunResult run_capture(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      const std::optional<std::string>& input = std::nullopt, const SpawnOptions& base = {});

// Reads both pipes of `child` until end of file or `deadline`; true when both
// ended in time.
bool drain_output(ChildProcess& child, std::string& out, std::string& err,
                  std::chrono::steady_clock::time_point deadline);

// One process as seen in /proc: its PID and start time (clock ticks since boot).
struct ProcessId {
  pid_t pid = 0;
  unsigned long long start_time = 0;
};

// Start time of pid, nullopt when it does not exist.
std::optional<unsigned long long> process_start_time(pid_t pid);
// Every descendant of pid, each listed after its parent. Empty for a PID
// that does not exist.
std::vector<ProcessId> list_descendants(pid_t pid);
// Sends `signal` to the listed process if it is still the same one (a
// recycled PID is left alone). False when it has gone; throws
// std::system_error on any other failure (a refused permission).
bool signal_if_same(const ProcessId& process, int signal);
// The listed process still runs: same start time, and not a zombie.
bool process_alive(const ProcessId& process);
// Waits for all of `processes` to end under one shared time-out; returns
// those still running when it ran out (none are our children, so this
// watches them rather than reaping them).
std::vector<ProcessId> wait_procs(const std::vector<ProcessId>& processes, std::chrono::milliseconds timeout);
// signal_if_same for each; one that has gone or refuses does not stop the others.
void signal_each(const std::vector<ProcessId>& processes, int signal);
// SIGTERM to each, one shared wait of `grace` for all of them, then SIGKILL
// to those still running.
void terminate_listed(const std::vector<ProcessId>& processes, std::chrono::milliseconds grace);
// Asks `child` to stop (SIGTERM), waits up to `grace`, then kills it and
// waits for its end. False when it had already ended.
bool stop_child(ChildProcess& child, std::chrono::milliseconds grace);

// Stops (SIGSTOP) `root`, then each of its descendants, listing again until a
// listing finds no one new, and returns the descendants (each after its
// parent). A stopped process cannot start another, so none escapes the list.
// The tree is left stopped, for the kill that follows.
std::vector<ProcessId> freeze_tree(const ProcessId& root);

// Holds a running child stopped (SIGSTOP) while the object lives, so that it
// starts no process while its descendants are listed and it is sent its
// SIGTERM; it then goes on (SIGCONT) and acts on that signal. A child that was
// stopped already (a paused job) stays stopped.
class StoppedChild {
 public:
  explicit StoppedChild(ChildProcess& child);
  ~StoppedChild();
  StoppedChild(const StoppedChild&) = delete;
  StoppedChild& operator=(const StoppedChild&) = delete;

 private:
  ChildProcess& child_;
  bool resume_ = false;
};

// Kills pid and all of its descendants (listed while stopped, see
// freeze_tree), the process itself last.
void kill_tree(pid_t pid);
void kill_tree_posix(pid_t pid);
// Kills the descendants of `child` (listed while stopped, see freeze_tree),
// then the child itself through its handle, so that a child reaped meanwhile
// is never mistaken for a newcomer with its PID. False when a process of the
// tree refused the signal (the others are killed all the same).
bool kill_child_tree(ChildProcess& child);

bool suspend_pid(pid_t pid);
bool resume_pid(pid_t pid);

struct SignalResult {
  bool ok = true;
  std::optional<std::string> err;
};
SignalResult suspend_process(ChildProcess& proc);
SignalResult resume_process(ChildProcess& proc);

// Work processes die with the application on Windows; nothing to do here.
inline ChildProcess& bind_to_app_lifetime(ChildProcess& proc) { return proc; }

// Free memory (MemAvailable) in bytes and the processor count.
std::optional<unsigned long long> available_memory_bytes();
unsigned processor_count();

// The absolute path of `name` on PATH (or `name` itself when it holds a "/"
// and exists); nullopt when not found.
std::optional<std::filesystem::path> which(const std::string& name);

}  // namespace vesk::process
