/*
 * Starts child processes with chosen pipes and environment, waits for them, captures their output
 * and stops them together with their descendants. A ChildProcess keeps its exit status in a State
 * behind a mutex, filled by whichever call reaps the child first. Functions that take a ProcessId
 * compare the start time in /proc as well as the PID, so a reused PID is not mistaken for the old
 * process. Killing a tree first freezes it with SIGSTOP, listing again until nothing new turns up,
 * and only then sends SIGKILL.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/core/logger.h"
#include "app/core/threads.h"
#include "platform/child_start.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

namespace vesk::process {

// Shared, so that the thread started by detach() can hold it after the ChildProcess is gone. An
// empty status means not reaped yet; once set, it is not changed and waitpid is not called again.
struct ChildProcess::State {
  std::mutex mutex;
  std::optional<int> status;
};

namespace {

// Exit code 3 gives 3, and death by SIGKILL gives -9.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return -1;
}

// The reset to -1 makes a second call harmless: the number may by then belong to another open
// file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Environment for the child: ours with the requested changes.
std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::map<std::string, std::string> env;
  // The map sorts its keys, so this list remembers the order in which names first appeared.
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    // A name that occurs twice keeps its first place and takes its last value.
    if (!env.count(key)) order.push_back(key);
    env[key] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : o.env) {
    if (value) {
      if (!env.count(key)) order.push_back(key);
      env[key] = *value;
    } else {
      // The name stays in `order`; the lookup below skips it.
      env.erase(key);
    }
  }
  std::vector<std::string> out;
  for (const auto& key : order)
    if (auto it = env.find(key); it != env.end()) out.push_back(key + "=" + it->second);
  return out;
}

// Closes the ends it still holds. spawn() swaps the parent's ends out, so on return the child's
// ends close here, and after an exception both do. Without this the parent would keep a write end
// of the child's output open and never read its end.
struct Pipe {
  int r = -1, w = -1;
  void open() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile; a stray copy
    // of a write end would hold back the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(std::string("pipe: ") + std::strerror(errno));
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    close_fd(r);
    close_fd(w);
  }
};

// Where the child's stdout or stderr goes, as the starter takes it.
int output_target(Output mode, const Pipe& pipe) {
  switch (mode) {
    case Output::Pipe: return pipe.w;
    case Output::Null: return detail::kNull;
    case Output::ToStdout: return detail::kSameAsStdout;
    default: return detail::kInherit;
  }
}

// The null-terminated pointer array that exec takes, into `strings`.
std::vector<char*> exec_array(std::vector<std::string>& strings) {
  // The pointers lead into `strings`, which must neither change nor go away while the array is in
  // use.
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// `program` as it will run: looked up on the PATH of the child's environment
// `env` when it has no "/", so that a PATH change passed in is honoured.
std::string resolve_program(const std::string& program, const std::vector<std::string>& env) {
  // Taken as it is, without a check; if it cannot run, that shows when the child is started.
  if (program.find('/') != std::string::npos) return program;
  std::string path_value;
  for (const auto& e : env)
    if (e.rfind("PATH=", 0) == 0) path_value = e.substr(5);
  std::istringstream dirs(path_value);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    // For a directory X_OK means that it may be entered, so access() alone would accept one.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate.string();
  }
  throw SpawnError("No such file or directory: '" + program + "'");
}

// "pid (comm) S ppid ..." -> ppid and start time (field 22).
bool read_stat(pid_t pid, pid_t& ppid, unsigned long long& start) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The name may itself hold spaces and brackets, so the last ")" ends it: in "12 (a) b) S 1" the
  // rest starts at "S".
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // fields[0] is the state (field 3), so field N is fields[N - 3].
  if (fields.size() < 20) return false;
  ppid = static_cast<pid_t>(std::stol(fields[1]));
  // Counted in clock ticks since boot; this file only compares it for equality.
  start = std::stoull(fields[19]);
  return true;
}

}  // namespace

// Everything is prepared before the child is started, because the plan holds bare pointers into
// local strings. Any failure is thrown as SpawnError, and the pipes opened so far close by
// themselves.
std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& o) {
  if (o.argv.empty()) throw SpawnError("empty command");
  Pipe in, out, err;
  if (o.stdin_pipe) in.open();
  if (o.stdout_mode == Output::Pipe) out.open();
  if (o.stderr_mode == Output::Pipe) err.open();

  std::vector<std::string> env = child_environment(o);
  std::vector<char*> envp = exec_array(env);
  std::vector<std::string> args = o.argv;
  std::vector<char*> argv = exec_array(args);
  // Looked up in the child's environment, so a PATH set in the options decides which program runs.
  std::string program = resolve_program(o.argv[0], env);
  std::string cwd = o.cwd ? o.cwd->string() : std::string();

  detail::ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = o.cwd ? cwd.c_str() : nullptr;
  plan.stdin_fd = o.stdin_pipe ? in.r : -1;
  plan.stdout_fd = output_target(o.stdout_mode, out);
  plan.stderr_fd = output_target(o.stderr_mode, err);
  plan.new_session = o.new_session;
  plan.dies_with_app = !o.outlives_app;
  detail::StartedChild started = detail::start_child(plan);
  // Names the command as the caller gave it, not the path it was resolved to.
  if (started.pid < 0) throw SpawnError(std::string(std::strerror(started.error)) + ": '" + o.argv[0] + "'");
  pid_t pid = started.pid;

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->state_ = std::make_shared<State>();
  child->pid_ = pid;
  // The swap leaves -1 in the Pipe, whose destructor then closes only the child's end.
  if (o.stdin_pipe) std::swap(child->in_fd_, in.w);
  if (o.stdout_mode == Output::Pipe) std::swap(child->out_fd_, out.r);
  if (o.stderr_mode == Output::Pipe) std::swap(child->err_fd_, err.r);
  return child;
}

ChildProcess::~ChildProcess() {
  // state_ is null after detach(), and such a child is left running. Any other child that still
  // runs is killed and reaped, so the destructor waits for its end.
  if (state_ && !poll()) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Afterwards state_ is null, so poll(), wait_for(), wait() and send_signal() must not be called.
// The pipe ends stay open until they are closed or the object goes.
void ChildProcess::detach() {
  // Reaped in the background, so that it leaves no zombie behind; nothing
  // signals it any more.
  std::shared_ptr<State> state = std::move(state_);
  pid_t pid = pid_;
  start_detached("reap detached child", [state, pid] {
    std::lock_guard lock(state->mutex);
    int raw = 0;
    while (!state->status) {
      pid_t r = ::waitpid(pid, &raw, 0);
      if (r == pid) state->status = decode_status(raw);
      else if (r < 0 && errno != EINTR) state->status = -1;
    }
  });
}

void ChildProcess::close_stdin() { close_fd(in_fd_); }
void ChildProcess::close_stdout() { close_fd(out_fd_); }
void ChildProcess::close_stderr() { close_fd(err_fd_); }

// Does not block on the child; an empty result means that it still runs. Once waitpid has reaped
// it the PID may be given to a new process, so the status is stored and later calls answer from
// it.
std::optional<int> ChildProcess::poll() {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return state_->status;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) state_->status = decode_status(raw);
  else if (r < 0 && errno == ECHILD) state_->status = -1;  // reaped elsewhere
  return state_->status;
}

// The status is checked before the clock, so a time-out of 0 still finds a child that has already
// ended.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The pidfd turns readable when the child exits, which ends the poll at once. Where it cannot be
  // had, the loop sleeps 1, 2, 4 ms and so on up to 50 ms between checks.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  std::optional<int> status;
  auto step = std::chrono::milliseconds(1);
  while (!(status = poll())) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Cut to whole milliseconds: 0.4 ms left gives 0, and the poll below adds 1 so that it does
    // not spin through the last moment.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
    } else {
      std::this_thread::sleep_for(std::min(step, left));
      step = std::min(step * 2, std::chrono::milliseconds(50));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return status;
}

// Has no time limit: it waits in rounds of an hour until there is a status.
int ChildProcess::wait() {
  while (true) {
    if (auto s = wait_for(std::chrono::hours(1))) return *s;
  }
}

// False means that the child has ended and nothing was sent; a refusal such as EPERM is thrown.
bool ChildProcess::send_signal(int signal) {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return false;
  int raw = 0;
  // An ended child is reaped here instead of being signalled. The lock is held from this check
  // through kill(), so another thread's poll() cannot reap the child in between and free its PID
  // for a stranger.
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    state_->status = decode_status(raw);
    return false;
  }
  // Not reaped yet: the PID is still ours, even as a zombie.
  if (::kill(pid_, signal) != 0) {
    if (errno == ESRCH) return false;
    throw std::system_error(errno, std::generic_category(), "kill");
  }
  return true;
}

bool ChildProcess::terminate() { return send_signal(SIGTERM); }
bool ChildProcess::kill() { return send_signal(SIGKILL); }

namespace {

// One read from a ready output pipe of `child` (its stdout or stderr), into
// `out` or `err`; the pipe is closed at its end or on a read error.
void read_ready_output(ChildProcess& child, int fd, std::string& out, std::string& err) {
  char buf[65536];
  bool is_out = fd == child.stdout_fd();
  // One read only: poll has just reported this descriptor, and a second read could block.
  ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) {
    (is_out ? out : err).append(buf, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    if (is_out) child.close_stdout();
    else child.close_stderr();
  }
}

}  // namespace

// True when both pipes have reached their end; on false, what was read so far stays in `out` and
// `err`. A pipe ends only when its last writer closes it, so a grandchild that inherited it can
// hold this up after the child has exited.
bool drain_output(ChildProcess& child, std::string& out, std::string& err,
                  std::chrono::steady_clock::time_point deadline) {
  // Both pipes are watched together: reading one to its end first would hang as soon as the child
  // filled the other.
  while (child.stdout_fd() >= 0 || child.stderr_fd() >= 0) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    pollfd fds[2];
    int n = 0;
    if (child.stdout_fd() >= 0) fds[n++] = {child.stdout_fd(), POLLIN, 0};
    if (child.stderr_fd() >= 0) fds[n++] = {child.stderr_fd(), POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    int rc = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left + 1, 1000)));
    // After an interrupted poll the zeros set in `revents` still stand, so no pipe is read and the
    // loop goes round.
    if (rc < 0 && errno != EINTR) return false;
    for (int i = 0; i < n; ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_ready_output(child, fds[i].fd, out, err);
  }
  return true;
}

// Replaces the command, both output modes and the stdin choice of `base`; its other options apply.
// One deadline covers the input, the output and the exit together.
RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const std::optional<std::string>& input, const SpawnOptions& base) {
  SpawnOptions o = base;
  o.argv = argv;
  o.stdout_mode = Output::Pipe;
  o.stderr_mode = Output::Pipe;
  o.stdin_pipe = input.has_value();
  auto child = ChildProcess::spawn(o);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (input) {
    // Small inputs (keys, scripts) fit the pipe buffer; write with a deadline anyway.
    ::fcntl(child->stdin_fd(), F_SETFL, O_NONBLOCK);
    std::string_view rest = *input;
    while (!rest.empty() && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = ::write(child->stdin_fd(), rest.data(), rest.size());
      if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
      else if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      else break;
    }
    // Gives the child its end of input; a child that reads until then would otherwise run into the
    // time-out.
    child->close_stdin();
  }
  RunResult result;
  bool complete = drain_output(*child, result.out, result.err, deadline);
  std::optional<int> status;
  if (complete) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A child may close its pipes before it exits, so it gets what remains of the time. Nothing
    // left becomes 0, which still checks once.
    status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  }
  if (!status) {
    result.timed_out = true;
    // The whole tree goes, since descendants could carry on working after the child's death.
    kill_child_tree(*child);
    status = child->wait_for(std::chrono::seconds(5));
  }
  // -SIGKILL stands in when even the killed child could not be reaped within the 5 seconds.
  result.exit_code = status.value_or(-SIGKILL);
  return result;
}

// A PID and this value together name one process: a newcomer that gets the same PID has a later
// start. Empty when the process has gone.
std::optional<unsigned long long> process_start_time(pid_t pid) {
  pid_t ppid;
  unsigned long long start;
  if (!read_stat(pid, ppid, start)) return std::nullopt;
  return start;
}

// One pass over /proc groups the processes by parent, and the tree is then walked from that map.
// The pass is no snapshot: a process born meanwhile can be missed, which is why freeze_tree()
// lists repeatedly.
std::vector<ProcessId> list_descendants(pid_t root) {
  std::map<pid_t, std::vector<ProcessId>> children;
  std::error_code ec;
  // With `ec`, a /proc that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    pid_t ppid;
    unsigned long long start;
    // A process that ended since its folder was listed is left out.
    if (read_stat(pid, ppid, start)) children[ppid].push_back({pid, start});
  }
  std::vector<ProcessId> out;
  std::vector<pid_t> frontier{root};
  // Breadth first: every process comes after its parent.
  for (size_t i = 0; i < frontier.size(); ++i) {
    auto it = children.find(frontier[i]);
    if (it == children.end()) continue;
    for (const auto& child : it->second) {
      // The entries are read at different moments, so a reused PID could make the root its own
      // descendant, and the walk would never end.
      if (child.pid == root) continue;
      out.push_back(child);
      frontier.push_back(child.pid);
    }
  }
  return out;
}

namespace {

// A pidfd on the listed process, or -1 when it has gone or its PID now
// belongs to another process. Checking the start time after opening the
// pidfd pins the very process that was listed, so nothing signalled through
// it can reach a newcomer. -2 when pidfds are unavailable.
int open_same_process(const ProcessId& process) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
  // (glibc's <sys/pidfd.h> lacks C linkage for C++, hence the raw syscalls)
  if (fd < 0) return (errno == ESRCH || errno == EINVAL) ? -1 : -2;
  auto start = process_start_time(process.pid);
  if (!start || *start != process.start_time) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// '?' stands for a process that has gone or cannot be read; the callers here treat it as ended.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '?';
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace

// True when the signal was sent, false when the process has gone or its PID has passed to another.
// Other failures, such as missing permission, are thrown.
bool signal_if_same(const ProcessId& process, int signal) {
  // To kill(), 0 and negative numbers mean whole process groups.
  if (process.pid <= 0) return false;
  int fd = open_same_process(process);
  if (fd == -1) return false;
  int rc;
  if (fd >= 0) {
    rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
    // close() may overwrite errno, which is examined below.
    int saved = errno;
    ::close(fd);
    errno = saved;
  } else {
    auto start = process_start_time(process.pid);
    if (!start || *start != process.start_time) return false;
    rc = ::kill(process.pid, signal);
  }
  if (rc == 0) return true;
  if (errno == ESRCH) return false;
  throw std::system_error(errno, std::generic_category(), "kill " + std::to_string(process.pid));
}

// A zombie keeps its /proc entry and its start time, so the state has to be read too.
bool process_alive(const ProcessId& process) {
  auto start = process_start_time(process.pid);
  if (!start || *start != process.start_time) return false;
  char state = process_state(process.pid);
  return state != 'Z' && state != 'X' && state != '?';
}

// Returns the processes that are still alive at the deadline; an empty result means that all have
// ended. They need not be our children, as nothing is reaped here.
std::vector<ProcessId> wait_procs(const std::vector<ProcessId>& processes, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<ProcessId> alive;
  for (const auto& p : processes)
    if (process_alive(p)) alive.push_back(p);
  // A pidfd turns readable when its process has exited, zombie or not.
  while (!alive.empty()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::vector<pollfd> fds;
    std::vector<ProcessId> watched;
    for (const auto& p : alive) {
      int fd = open_same_process(p);
      if (fd >= 0) {
        fds.push_back({fd, POLLIN, 0});
        watched.push_back(p);
      }
    }
    // With 3 processes alive and only 2 pidfds opened, a round lasts at most 10 ms instead of
    // 1000, because the third cannot wake the poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Without pidfds (or for a zombie whose parent does not reap it), look again shortly.
    int slice = static_cast<int>(std::min<long long>(left + 1, fds.size() == alive.size() ? 1000 : 10));
    if (!fds.empty()) ::poll(fds.data(), fds.size(), slice);
    else std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    for (auto& f : fds) ::close(f.fd);
    // The result of poll is not used: it only ends the wait early, and process_alive() decides who
    // stays.
    std::vector<ProcessId> still;
    for (const auto& p : alive)
      if (process_alive(p)) still.push_back(p);
    alive.swap(still);
  }
  return alive;
}

// A process that cannot be signalled is logged and passed over, so the others still get their
// signal.
void signal_each(const std::vector<ProcessId>& processes, int signal) {
  for (const auto& p : processes) {
    try {
      signal_if_same(p, signal);
    } catch (const std::exception& e) {
      app_log().warning("Cannot signal process " + std::to_string(p.pid) + ": " + e.what());
    }
  }
}

void terminate_listed(const std::vector<ProcessId>& processes, std::chrono::milliseconds grace) {
  if (processes.empty()) return;
  signal_each(processes, SIGTERM);
  // Only those that outlived the grace period get SIGKILL.
  signal_each(wait_procs(processes, grace), SIGKILL);
}

// False when the child had already ended. Otherwise it has been reaped on return, as the wait
// after SIGKILL has no time limit.
bool stop_child(ChildProcess& child, std::chrono::milliseconds grace) {
  if (!child.running()) return false;
  child.terminate();
  if (!child.wait_for(grace)) {
    child.kill();
    child.wait();
  }
  return true;
}

namespace {

// 'T' is stopped by a signal, 't' by a tracer; '?' counts as ended so that nobody waits for a
// process that has vanished.
bool stopped_or_ended(char state) {
  return state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == '?';
}

// Waits until each of `pids` is stopped or has ended. A SIGSTOP takes effect
// when the process next leaves the kernel, not when kill() returns; a fork
// under way by then has either made its child, which the next listing sees,
// or is undone. One that stays in an uninterruptible wait is given up on.
void await_stopped(const std::vector<pid_t>& pids) {
  // One limit of 2 s for the whole list, so many stuck processes do not add up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t pid : pids) {
    while (!stopped_or_ended(process_state(pid)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

// Returns the descendants without the root; those that could be signalled are left stopped. The
// root is stopped first so that it starts no more children. If A forked B just before its own stop
// took hold, the first round stops A, the second finds B, and the third finds nothing new and ends
// the loop.
std::vector<ProcessId> freeze_tree(const ProcessId& root) {
  std::vector<ProcessId> out;
  if (!signal_if_same(root, SIGSTOP)) return out;
  await_stopped({root.pid});
  std::set<pid_t> seen;
  while (true) {
    std::vector<pid_t> fresh;
    for (const ProcessId& d : list_descendants(root.pid)) {
      // Already dealt with in an earlier round.
      if (!seen.insert(d.pid).second) continue;
      out.push_back(d);
      try {
        if (signal_if_same(d, SIGSTOP)) fresh.push_back(d.pid);
      } catch (const std::exception& e) {
        app_log().warning("Cannot stop process " + std::to_string(d.pid) + ": " + e.what());
      }
    }
    // A process that vanished or could not be stopped is in `out` but not in `fresh`, so it does
    // not keep the loop going.
    if (fresh.empty()) return out;
    await_stopped(fresh);
  }
}

StoppedChild::StoppedChild(ChildProcess& child) : child_(child) {
  // Read before the SIGSTOP: a child that was already stopped must stay so when this object goes.
  bool stopped_before = stopped_or_ended(process_state(child.pid()));
  if (child.send_signal(SIGSTOP)) {
    await_stopped({child.pid()});
    resume_ = !stopped_before;
  }
}

StoppedChild::~StoppedChild() {
  if (!resume_) return;
  try {
    child_.send_signal(SIGCONT);
  } catch (const std::exception&) {
    // A destructor: the child has ended meanwhile, or nothing is left to resume it.
  }
}

// Does nothing when the PID no longer exists. Freezing comes before the first SIGKILL so that
// processes cannot answer the death of others by starting new ones. SIGKILL also ends a stopped
// process, so no SIGCONT is needed.
void kill_tree_posix(pid_t pid) {
  auto start = process_start_time(pid);
  if (!start) return;
  ProcessId root{pid, *start};
  std::vector<ProcessId> descendants = freeze_tree(root);
  for (const auto& d : descendants) signal_if_same(d, SIGKILL);
  signal_if_same(root, SIGKILL);
}

void kill_tree(pid_t pid) { kill_tree_posix(pid); }

// Each step catches its own exceptions, so one process that cannot be signalled does not spare the
// rest; false tells that at least one step threw.
bool kill_child_tree(ChildProcess& child) {
  bool all = true;
  auto kill_one = [&](const std::function<void()>& send) {
    try {
      send();
    } catch (const std::exception&) {
      all = false;
    }
  };
  std::vector<ProcessId> descendants;
  kill_one([&] {
    // Once the child has been reaped its PID may belong to a stranger, whose tree must not be
    // touched.
    if (!child.running()) return;
    if (auto start = process_start_time(child.pid())) descendants = freeze_tree({child.pid(), *start});
  });
  for (const ProcessId& d : descendants) kill_one([&] { signal_if_same(d, SIGKILL); });
  // An already ended child makes kill() return false, which does not count as a failure.
  kill_one([&] { child.kill(); });
  return all;
}

// 0 and negative values would address process groups. No start time is compared, so the caller
// must know that the PID still belongs to the process it means.
bool suspend_pid(pid_t pid) { return pid > 0 && ::kill(pid, SIGSTOP) == 0; }
bool resume_pid(pid_t pid) { return pid > 0 && ::kill(pid, SIGCONT) == 0; }

// A child that has already ended is no error here: the false from send_signal() is dropped, and
// only its exceptions reach the caller.
SignalResult suspend_process(ChildProcess& proc) {
  proc.send_signal(SIGSTOP);
  return {};
}

SignalResult resume_process(ChildProcess& proc) {
  proc.send_signal(SIGCONT);
  return {};
}

std::optional<unsigned long long> available_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  unsigned long long kb;
  std::string unit;
  // Reads name, number and unit in turn: "MemAvailable: 2048 kB" gives 2097152 bytes.
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024ULL;
  return std::nullopt;
}

unsigned processor_count() {
  // The standard library returns 0 when it cannot tell.
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

// Searches this process's own PATH, unlike resolve_program(), which uses the child's. A name with
// "/" is only tested where it points, and an unset PATH finds nothing.
std::optional<fs::path> which(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vesk::process
