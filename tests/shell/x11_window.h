#pragma once
// Closing a program's window the way a desktop does: the WM_DELETE_WINDOW
// message of the window-manager protocol, sent to the top-level windows of
// one process on the test's X display.
#include <sys/types.h>

namespace vesk::test {

// True when a window of `pid` was asked to close.
bool request_close_of_windows(pid_t pid);

}  // namespace vesk::test
