// A player engine's swap chain, waited for until its video output has made it.
#include "platform/windows/swapchain_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "tests/windows/fake_com.h"

namespace vesk::windows {
namespace {

using namespace std::chrono_literals;
using test::FakeKind;
using test::FakeWorld;

// Answers nothing `empty` times, then `address`.
SwapchainReader after(int empty, std::uint64_t address, int* asked) {
  return [=]() -> std::optional<std::uint64_t> {
    // Counts the ask before answering: with `empty` at 3, asks one to three give nothing and the
    // fourth gives the address, leaving 4 in the counter. The counter is held by pointer and must
    // outlive the reader.
    if ((*asked)++ < empty) return std::nullopt;
    return address;
  };
}

TEST(SwapchainWait, TheAddressComesOnceTheEngineGivesIt) {
  FakeWorld world;
  const auto chain = test::address_of(test::make_swap_chain(world, "chain"));
  int asked = 0;
  EXPECT_EQ(wait_for_swapchain(after(3, chain, &asked), 5s, 1ms), chain);
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(world.count("chain.QueryInterface"), 1);
  EXPECT_EQ(world.count("chain.Release"), 1);  // the check's reference, given back

  // A zero address is no answer yet.
  asked = 0;
  int zeros = 0;
  SwapchainReader zero_first = [&]() -> std::optional<std::uint64_t> {
    ++asked;
    // The zeros come as present values, unlike the missing ones above: two are passed over and the
    // third ask gives the chain.
    return zeros++ < 2 ? 0 : chain;
  };
  EXPECT_EQ(wait_for_swapchain(zero_first, 5s, 1ms), chain);
  EXPECT_EQ(asked, 3);
}

TEST(SwapchainWait, AnAddressThatIsNoSwapChainOrNoneInTimeGivesNothing) {
  FakeWorld world;
  test::FakeObject* other = world.make(FakeKind::kOther, "other");
  // The object refuses the interface query, which is how an address is found to be no swap chain.
  other->query_result = static_cast<HResult>(0x80004002);  // E_NOINTERFACE
  int asked = 0;
  EXPECT_EQ(wait_for_swapchain(after(0, test::address_of(other), &asked), 5s, 1ms), std::nullopt);
  EXPECT_EQ(asked, 1) << "an answer ends the wait";

  asked = 0;
  const auto start = std::chrono::steady_clock::now();
  // A million empty answers cannot be used up in 30 ms, so the timeout ends this wait.
  EXPECT_EQ(wait_for_swapchain(after(1000000, 0, &asked), 30ms, 1ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_GT(asked, 1);

  int failures = 0;
  SwapchainReader failing = [&]() -> std::optional<std::uint64_t> {
    ++failures;
    throw std::runtime_error("engine closed");
  };
  // An exception from the reader counts as no answer yet, and the asking goes on until time runs
  // out.
  EXPECT_EQ(wait_for_swapchain(failing, 20ms, 1ms), std::nullopt);
  EXPECT_GT(failures, 1);
  // An empty reader gives nothing; calling it would throw bad_function_call.
  EXPECT_EQ(wait_for_swapchain(SwapchainReader{}, 0ms, 1ms), std::nullopt);
}

TEST(SwapchainWait, TheEngineIsAskedOncePerPollForFourSecondsAtMost) {
  EXPECT_EQ(kSwapchainWait, 4000ms);
  int asked = 0;
  EXPECT_EQ(wait_for_swapchain(after(1000000, 0, &asked), 30ms, 10ms), std::nullopt);
  // Asks at about 0, 10, 20 and 30 ms make four. The lower bound allows for a slow machine, the
  // upper for one ask more.
  EXPECT_GE(asked, 2);
  EXPECT_LE(asked, 5) << "each ask is at least one poll after the last";
}

TEST(SwapchainWait, TheCurrentAddressIsReadAsItIs) {
  // No object lives at this address, so the value has to come back without being queried, unlike
  // in the wait above.
  EXPECT_EQ(swapchain_of([]() -> std::optional<std::uint64_t> { return 0x1234; }), 0x1234u);
  EXPECT_EQ(swapchain_of([]() -> std::optional<std::uint64_t> { return 0; }), std::nullopt);
  EXPECT_EQ(swapchain_of([]() -> std::optional<std::uint64_t> { return std::nullopt; }), std::nullopt);
  EXPECT_EQ(swapchain_of([]() -> std::optional<std::uint64_t> { throw std::runtime_error("closed"); }), std::nullopt);
  EXPECT_EQ(swapchain_of({}), std::nullopt);
}

}  // namespace
}  // namespace vesk::windows
