#include "app/shell/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "app/core/logger.h"
#include "app/core/threads.h"

namespace vesk {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe (set before the handlers are installed) and
// whether a quit was asked: a signal handler can reach nothing else.
int g_quit_pipe = -1;
volatile std::sig_atomic_t g_quit_asked = 0;

extern "C" void on_quit_signal(int sig) {
  int saved = errno;
  if (g_quit_asked != 0) {
    // Asked again while the clean end runs: end now, as the signal would.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  g_quit_asked = 1;
  auto byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_quit_pipe, &byte, 1);
  errno = saved;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return "signal";
}

}  // namespace

void install_quit_signals(std::function<void()> quit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
  g_quit_pipe = fds[1];
  start_detached("quit signals", [read_end = fds[0], quit = std::move(quit)] {
    unsigned char sig = 0;
    ssize_t n;
    do n = ::read(read_end, &sig, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) return;
    app_log().info(std::string("Received ") + signal_name(sig) + ": quitting");
    quit();
  });
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kQuitSignals) ::sigaction(sig, &action, nullptr);
}

}  // namespace vesk
