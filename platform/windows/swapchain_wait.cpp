/*
 * Reads a swap chain address from a caller's function, once or repeatedly until a deadline on the
 * steady clock, which changes to the system time do not affect.
 */
#include "platform/windows/swapchain_wait.h"

#include <thread>

#include "platform/windows/com_call.h"

namespace vesk::windows {

std::optional<std::uintptr_t> swapchain_of(const SwapchainReader& read) {
  if (!read) return std::nullopt;
  try {
    std::optional<std::uint64_t> address = read();
    if (!address || *address == 0) return std::nullopt;
    return static_cast<std::uintptr_t>(*address);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::uintptr_t> wait_for_swapchain(const SwapchainReader& read, std::chrono::milliseconds timeout,
                                                 std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::optional<std::uintptr_t> address = swapchain_of(read)) {
      // The first non-zero address settles the answer: an invalid one ends the wait at once
      // instead of being polled again.
      if (swapchain_is_valid(*address)) return address;
      return std::nullopt;
    }
    // Checked after a read, so even a zero timeout asks once.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace vesk::windows
