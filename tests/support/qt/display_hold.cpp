/*
 * Tries every 50 ms to open an X connection, until one succeeds or a failed try finds the limit
 * passed; there is at least one try.
 */
#include "tests/support/qt/display_hold.h"

#include <X11/Xlib.h>

#include <thread>

namespace vesk::test {

bool hold_the_display(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Never closed: the program ends with _Exit.
    if (XOpenDisplay(nullptr) != nullptr) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vesk::test
