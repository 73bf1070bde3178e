// Everything that runs inside a signal handler here is async-signal-safe:
// raw system calls, lock-free atomics, and backtrace(), whose one-time
// loading of the unwinder is done at enable time.
#include "app/boot/fault_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk::boot {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr int kMaxOtherThreads = 100;
constexpr long kAnswerWaitMs = 300;  // per thread asked for its stack

// While this is -1, on_fatal_signal writes nothing and only re-raises the signal.
std::atomic<int> g_fd{-1};
std::atomic<bool> g_enabled{false};
struct sigaction g_previous[std::size(kFatalSignals)];
std::atomic<pid_t> g_dumping{0};  // thread writing the dump
std::atomic<pid_t> g_asked{0};    // thread asked for its stack; minus its id once it answers
std::atomic<bool> g_answered{false};
// Static because enable_fault_handler registers it with the kernel and disabling leaves it
// registered.
alignas(16) char g_alt_stack[64 * 1024];

// An atomic built on a lock could deadlock when a signal interrupts the thread that holds it.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// ---- signal-safe output ----

void put(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}
void put(int fd, const char* text) { put(fd, text, std::strlen(text)); }

// Digits are filled in from the end of buf, lowest first, so no reversal is needed; a 64-bit value
// has at most 20 decimal digits, which fit in the 24 bytes.
void put_number(int fd, unsigned long long value, unsigned base = 10) {
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && i > 0);
  if (base == 16) put(fd, "0x");
  put(fd, buf + i, sizeof buf - static_cast<std::size_t>(i));
}

const char* signal_text(int sig) {
  switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGFPE: return "Floating-point exception";
    case SIGILL: return "Illegal instruction";
    case SIGABRT: return "Aborted";
    default: return "Fatal signal";
  }
}

// "[name]" of a thread, from /proc; its characters are kept as they are.
void put_thread_name(int fd, pid_t tid) {
  char path[64] = "/proc/self/task/";
  std::size_t len = std::strlen(path);
  char digits[16];
  int i = sizeof digits;
  unsigned long long v = static_cast<unsigned long long>(tid);
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::memcpy(path + len, digits + i, sizeof digits - static_cast<std::size_t>(i));
  len += sizeof digits - static_cast<std::size_t>(i);
  // Six bytes take the terminating zero along; thread 4243 gives /proc/self/task/4243/comm.
  std::memcpy(path + len, "/comm", 6);
  char name[32] = {};
  int in = ::open(path, O_RDONLY | O_CLOEXEC);
  ssize_t n = in >= 0 ? ::read(in, name, sizeof name - 1) : -1;
  if (in >= 0) ::close(in);
  while (n > 0 && (name[n - 1] == '\n' || name[n - 1] == '\0')) --n;
  put(fd, " [");
  if (n > 0) put(fd, name, static_cast<std::size_t>(n));
  put(fd, "]");
}

// The stack of the calling thread from frame `first` on, one indented line
// per frame (backtrace_symbols_fd writes whole lines, so one call per frame).
void put_frames(int fd, void* const* frames, int count, int first) {
  for (int i = first; i < count; ++i) {
    put(fd, "    ");
    backtrace_symbols_fd(frames + i, 1, fd);
  }
}

void put_thread_header(int fd, const char* label, pid_t tid) {
  put(fd, label);
  put_number(fd, static_cast<unsigned long long>(tid));
  put_thread_name(fd, tid);
  put(fd, " (most recent call first):\n");
}

// ---- the other threads ----

int dump_signal() { return SIGRTMIN + 7; }

// Runs on the thread that was asked. Swapping its id for the negative claims the request; if
// wait_for_answer has already withdrawn it, the swap fails and a late signal writes nothing into
// another thread's lines. errno is put back because the interrupted code may be about to read it.
void on_stack_request(int, siginfo_t*, void*) {
  int saved = errno;
  pid_t self = current_tid();
  pid_t expected = self;
  if (g_asked.compare_exchange_strong(expected, -self)) {
    int fd = g_fd.load();
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    put_thread_header(fd, " Thread ", self);
    put_frames(fd, frames, count, 2);  // leave out this handler and the signal trampoline
    g_answered.store(true);
  }
  errno = saved;
}

void sleep_ms(long ms) {
  timespec ts{0, ms * 1'000'000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waits until the asked thread has answered; false after `ms` without a start.
bool wait_for_answer(pid_t tid, long ms) {
  for (long waited = 0; waited < ms; ++waited) {
    if (g_answered.load()) return true;
    sleep_ms(1);
  }
  // Time is up, so the request is withdrawn by swapping the id for 0. If that fails, the thread
  // has already stored its negative id and is writing; it gets about two more seconds, and true is
  // returned even then, which keeps the "(no answer)" line from following a started stack.
  pid_t expected = tid;
  if (g_asked.compare_exchange_strong(expected, 0)) return false;                    // it never started
  for (long waited = 0; waited < 2000 && !g_answered.load(); ++waited) sleep_ms(1);  // started: let it finish
  return true;
}

// Mirrors the record that getdents64 fills in, so field order and widths must stay. d_name runs
// past its declared byte up to a zero. opendir and readdir, which would hide this layout, are not
// async-signal-safe.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

void dump_other_threads(int fd, pid_t self) {
  struct sigaction request {};
  request.sa_sigaction = on_stack_request;
  request.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&request.sa_mask);
  if (::sigaction(dump_signal(), &request, nullptr) != 0) return;

  int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[4096];
  int asked = 0;
  long n;
  while (asked < kMaxOtherThreads && (n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
    for (long off = 0; off < n && asked < kMaxOtherThreads;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(buf + off);
      // Advanced before the checks, so that skipping "." or the dumping thread still moves on to
      // the next record.
      off += entry->d_reclen;
      pid_t tid = 0;
      const char* p = entry->d_name;
      if (*p < '0' || *p > '9') continue;
      for (; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
      if (tid == self) continue;
      ++asked;
      // The order matters: a leftover true would end the wait at once, and the handler can claim
      // the request only if g_asked holds its id before the signal arrives.
      g_answered.store(false);
      g_asked.store(tid);
      // tgkill fails when the thread has ended since the listing; its header is then written here
      // on its behalf.
      if (::syscall(SYS_tgkill, ::getpid(), tid, dump_signal()) != 0 || !wait_for_answer(tid, kAnswerWaitMs)) {
        g_asked.store(0);
        put_thread_header(fd, " Thread ", tid);
        put(fd, "    (no answer)\n");
      }
    }
  }
  ::close(dir);
}

// ---- the fatal handler ----

// The address of the faulting instruction, 0 when unknown.
std::uintptr_t faulting_pc(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!uc) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

void restore_previous() {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  g_enabled.store(false);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  pid_t self = current_tid();
  pid_t expected = 0;
  // The first faulting thread takes g_dumping. On failure the exchange leaves the holder's id in
  // expected, which tells a nested fault in the same thread from one in another thread.
  if (!g_dumping.compare_exchange_strong(expected, self)) {
    if (expected == self) {  // a fault while dumping: give up on the dump
      restore_previous();
      ::raise(sig);
      return;
    }
    for (;;) sleep_ms(1000);  // another thread writes the dump and ends the process
  }
  int fd = g_fd.load();
  if (fd >= 0) {
    put(fd, "Fatal error: ");
    put(fd, signal_text(sig));
    put(fd, " (signal ");
    put_number(fd, static_cast<unsigned>(sig));
    put(fd, ")");
    if ((sig == SIGSEGV || sig == SIGBUS) && info) {
      put(fd, " at address ");
      put_number(fd, reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
    }
    put(fd, " in thread ");
    put_number(fd, static_cast<unsigned long long>(self));
    put(fd, "\n");

    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // backtrace also lists this handler and the signal trampoline. With the faulting instruction
    // at index 2, printing starts there; if it is not found, first stays 0 and every frame is
    // printed.
    int first = 0;
    if (std::uintptr_t pc = faulting_pc(context)) {
      for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
          first = i;
          break;
        }
      }
    }
    put_thread_header(fd, " Current thread ", self);
    put_frames(fd, frames, count, first);
    dump_other_threads(fd, self);
    put(fd, "\n");
  }
  // The old handlers must be back before raise, or the signal would come straight here again.
  restore_previous();
  ::raise(sig);
}

}  // namespace

bool enable_fault_handler(int fd) noexcept {
  // Without this, a second call would save on_fatal_signal itself in g_previous, and the re-raised
  // signal would never reach the earlier handler.
  if (g_enabled.load()) disable_fault_handler();
  void* warm[2];
  backtrace(warm, 2);  // loads the unwinder now, not inside a handler

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alt, nullptr);

  // Set before the first handler is installed, since a fault can arrive right after that.
  g_fd.store(fd);
  g_dumping.store(0);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK uses the alternate stack when the thread has one; SA_NODEFER leaves the signal
  // unblocked, so a fault during the dump re-enters the handler and reaches its nested-fault
  // branch.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (::sigaction(kFatalSignals[i], &action, &g_previous[i]) != 0) {
      // A failure at index 2 puts back entries 0 and 1, so no partial set stays installed.
      for (std::size_t k = 0; k < i; ++k) ::sigaction(kFatalSignals[k], &g_previous[k], nullptr);
      g_fd.store(-1);
      return false;
    }
  }
  g_enabled.store(true);
  return true;
}

void disable_fault_handler() noexcept {
  // When disabled, g_previous may be empty or out of date, and restoring it would overwrite
  // handlers installed since.
  if (!g_enabled.load()) return;
  restore_previous();
  g_fd.store(-1);
}

bool fault_handler_enabled() noexcept { return g_enabled.load(); }

// Only SIGABRT goes back; g_enabled stays true, so the other signals still dump and a later
// disable simply restores the same entry again.
void skip_abort_dump() noexcept {
  if (!g_enabled.load()) return;
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
    if (kFatalSignals[i] == SIGABRT) ::sigaction(SIGABRT, &g_previous[i], nullptr);
}

}  // namespace vesk::boot
