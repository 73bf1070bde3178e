#include "platform/child_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/core/threads.h"

namespace vesk::process::detail {

namespace {

// ---- in the child, between fork and exec: system calls only ----

// Linux numbers its signals 1 to 64 (the real-time ones included).
constexpr int kLastSignal = 64;

[[noreturn]] void fail_child(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// `fd` as descriptor `target`, without close-on-exec.
bool put_fd(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

bool put_null(int target, int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = put_fd(fd, target);
  if (fd != target) ::close(fd);
  return ok;
}

bool put_output(int source, int target) {
  if (source == kInherit) return true;
  if (source == kNull) return put_null(target, O_WRONLY);
  if (source == kSameAsStdout) return put_fd(1, target);
  return put_fd(source, target);
}

// Every descriptor above stderr closes at exec; the report pipe too (it is
// close-on-exec already), which tells the parent the exec happened.
void close_others_at_exec(int report_fd) {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  int top = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1048576 ? 1048576 : static_cast<int>(limit.rlim_cur);
  for (int fd = 3; fd < top; ++fd)
    if (fd != report_fd) ::close(fd);
}

[[noreturn]] void run_child(const ChildPlan& plan, pid_t parent, int report_fd) {
  if (plan.dies_with_app) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(report_fd, errno);
    // The application may have ended before the request took hold.
    if (::getppid() != parent) ::_exit(127);
  }
  if (plan.new_session && ::setsid() < 0) fail_child(report_fd, errno);
  bool streams = (plan.stdin_fd >= 0 ? put_fd(plan.stdin_fd, 0) : put_null(0, O_RDONLY)) &&
                 put_output(plan.stdout_fd, 1) && put_output(plan.stderr_fd, 2);
  if (!streams) fail_child(report_fd, errno);
  if (plan.cwd && ::chdir(plan.cwd) != 0) fail_child(report_fd, errno);
  close_others_at_exec(report_fd);
  // The starting thread blocks every signal; what the application ignores
  // (SIGPIPE) would stay ignored across exec, so every signal goes back to
  // its default before the child takes signals again.
  for (int sig = 1; sig <= kLastSignal; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_child(report_fd, errno);
}

// ---- in the application ----

StartedChild fork_child(const ChildPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan, parent, report[1]);
  int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return {-1, fork_error};
  }
  int error = 0;
  ssize_t got = 0;
  do got = ::read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof error)) return {pid, 0};
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return {-1, error};
}

// The threads that fork every child: kStarterThreads of them, so that a fork
// waiting for its child's exec (which a loaded machine schedules late) does
// not hold up the children asked for beside it. They start at the first
// request, each named before that request is served, and never end (the
// kernel would then kill the children that asked to die with them).
class Starter {
 public:
  static Starter& instance() {
    // Never destroyed: its threads run until the process ends.
    static auto* starter = new Starter();
    return *starter;
  }

  StartedChild start(const ChildPlan& plan) {
    Request request{&plan, {}, false};
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    wake_.notify_one();
    done_.wait(lock, [&] { return request.done; });
    return request.result;
  }

 private:
  static constexpr int kStarterThreads = 4;

  struct Request {
    const ChildPlan* plan;
    StartedChild result;
    bool done = false;
  };

  Starter() {
    int started = 0;
    for (; started < kStarterThreads; ++started) {
      try {
        start_detached("process starter", [this] { serve(); });
      } catch (...) {
        if (started == 0) throw;  // no thread holds this object yet
        break;                    // fewer starters serve all the same
      }
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return named_ == started; });
  }

  [[noreturn]] void serve() {
    ::pthread_setname_np(::pthread_self(), kStarterThreadName);
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    {
      std::lock_guard lock(mutex_);
      ++named_;
      done_.notify_all();
    }
    while (true) {
      Request* request = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        request = queue_.front();
        queue_.pop_front();
      }
      StartedChild result = fork_child(*request->plan);
      std::lock_guard lock(mutex_);
      request->result = result;
      request->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
  int named_ = 0;  // starters running under their name
};

}  // namespace

StartedChild start_child(const ChildPlan& plan) { return Starter::instance().start(plan); }

}  // namespace vesk::process::detail
