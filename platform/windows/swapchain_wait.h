#pragma once
// The render surface of a player engine on Windows: the swap chain the engine
// presents into, whose address its "display-swapchain" property gives once
// the video output has made it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vesk::windows {

// The engine's "display-swapchain" property as a 64-bit number; nothing
// while the engine gives none.
using SwapchainReader = std::function<std::optional<std::uint64_t>()>;

inline constexpr std::chrono::milliseconds kSwapchainWait{4000};
inline constexpr std::chrono::milliseconds kSwapchainPoll{10};

// Asks `read` every `poll` until it gives a non-zero address or `timeout`
// has passed (a reader that throws counts as no answer yet); the address
// when it is a swap chain (swapchain_is_valid), else nothing.
std::optional<std::uintptr_t> wait_for_swapchain(const SwapchainReader& read,
                                                 std::chrono::milliseconds timeout = kSwapchainWait,
                                                 std::chrono::milliseconds poll = kSwapchainPoll);

// The engine's current swap chain address, as it gives it now (no wait, no
// check); nothing for none, 0 or a failing reader.
std::optional<std::uintptr_t> swapchain_of(const SwapchainReader& read);

}  // namespace vesk::windows
