#pragma once
// The X display of a GUI test program, taken before Qt connects to it.
#include <chrono>

namespace vesk::test {

// An X server starts over each time its last client leaves and refuses
// connections while it does: the run's shared one may be between two test
// programs. Connects to DISPLAY, asking again until `limit` has passed, and
// keeps that connection for the program's life, so the server cannot start
// over under Qt's own. False when the server took no connection.
bool hold_the_display(std::chrono::milliseconds limit);

}  // namespace vesk::test
