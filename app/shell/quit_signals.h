#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, a terminal's interrupt) are
// quit requests: they take the same clean shutdown as the tray's Quit, so
// the next start sees a clean end. The handler only writes to a pipe (the
// one thing a signal handler may do safely); a thread reading it asks for
// the quit. A further signal while a quit is under way ends the process at
// once, as it would without this.
#include <functional>

namespace vesk {

// Installs the handlers; `quit` runs on a thread of its own at the first
// signal. Call once, before the GUI loop runs. Throws std::system_error when
// the pipe cannot be made.
void install_quit_signals(std::function<void()> quit);

}  // namespace vesk
