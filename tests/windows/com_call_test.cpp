/*
 * Checks identifier parsing, the text of result codes, calls through a numbered method table slot,
 * and the test of whether an address holds a live swap chain. Where an object is needed,
 * fake_com.h supplies one whose calls are logged in the FakeWorld that made it. The swap chain
 * tests compare that log and the reference count, so an extra query or a missing release fails as
 * surely as a wrong answer.
 */
#include "platform/windows/com_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/windows/fake_com.h"

namespace vesk::windows {
namespace {

using test::FakeKind;
using test::FakeWorld;

TEST(ComCall, ParsesInterfaceIdentifiers) {
  Guid swap = parse_guid(kIidDxgiSwapChain);
  EXPECT_EQ(swap.data1, 0x310D36A0u);
  EXPECT_EQ(swap.data2, 0xD2E7u);
  EXPECT_EQ(swap.data3, 0x4C0Au);
  const std::uint8_t bytes[8] = {0xAA, 0x04, 0x6A, 0x9D, 0x23, 0xB8, 0x88, 0x6A};
  EXPECT_EQ(std::memcmp(swap.data4, bytes, 8), 0);

  Guid desktop = parse_guid("5f4633fe-1e08-4cb8-8c75-ce24333f5602");  // letter case does not matter
  EXPECT_EQ(desktop.data1, 0x5F4633FEu);
  EXPECT_EQ(desktop.data4[7], 0x02);
}

TEST(ComCall, RefusesMalformedIdentifiers) {
  // The cases are empty text, braces around a good identifier, one digit short, the first dash
  // missing with a digit added so the length is still 36, and a last character that is no hex
  // digit.
  for (const char* text : {"", "{310D36A0-D2E7-4C0A-AA04-6A9D23B8886A}", "310D36A0-D2E7-4C0A-AA04-6A9D23B8886",
                           "310D36A0D2E7-4C0A-AA04-6A9D23B8886A0", "310D36A0-D2E7-4C0A-AA04-6A9D23B8886G"}) {
    EXPECT_THROW(parse_guid(text), std::invalid_argument) << text;
  }
}

TEST(ComCall, WritesFailureCodesInEightUpperCaseDigits) {
  // A negative code is written as its unsigned 32-bit pattern: -2147467262 plus 2^32 is
  // 2147500034, which is 0x80004002. Small codes are padded with zeros to eight digits.
  const std::vector<std::pair<HResult, std::string>> cases = {{-2147024809, "0x80070057"}, {-2147467262, "0x80004002"},
                                                              {1, "0x00000001"},           {0, "0x00000000"},
                                                              {-2005270527, "0x887A0001"}, {0x7FFFFFFF, "0x7FFFFFFF"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(hresult_text(code), text);
}

TEST(ComCall, NullObjectFailsBeforeAnyRead) {
  EXPECT_THROW((com_method<HResult>(nullptr, slot::kDcompCommit)), NullComObject);
  EXPECT_THROW((com_call<std::uint32_t>(nullptr, slot::kRelease)), NullComObject);
}

TEST(ComCall, CallsTheMethodInTheGivenSlot) {
  FakeWorld world;
  test::FakeObject* chain = test::make_swap_chain(world, "chain");
  chain->presents = 42;
  std::uint32_t count = 0;
  auto method = com_method<HResult, std::uint32_t*>(chain, slot::kSwapChainGetLastPresentCount);
  // The slot yields a bare function pointer, so the object has to be passed again as the first
  // argument.
  EXPECT_EQ(method(chain, &count), 0);
  EXPECT_EQ(count, 42u);
  EXPECT_EQ(world.calls, std::vector<std::string>{"chain.GetLastPresentCount"});
}

TEST(SwapChainCheck, ZeroAnswersFalseWithoutACall) { EXPECT_FALSE(swapchain_is_valid(0)); }

TEST(SwapChainCheck, LiveSwapChainAnswersTrueAndKeepsItsReferenceCount) {
  FakeWorld world;
  test::FakeObject* chain = test::make_swap_chain(world, "chain");
  EXPECT_TRUE(swapchain_is_valid(test::address_of(chain)));
  EXPECT_EQ(chain->refs, 1);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"chain.QueryInterface", "chain.Release"}));
  Guid asked = chain->last_iid;
  Guid expected = parse_guid(kIidDxgiSwapChain);
  EXPECT_EQ(std::memcmp(&asked, &expected, sizeof(Guid)), 0);
}

TEST(SwapChainCheck, RefusalsAnswerFalseAndReleaseNothing) {
  struct Case {
    const char* what;
    HResult answer;
    bool fills_out;
  };
  // Only a zero code together with an object counts as valid. A success code of 1 is refused even
  // though the object pointer was filled in.
  for (const Case& c : {Case{"not a swap chain", -2147467262, false}, Case{"success without object", 0, false},
                        Case{"success code other than zero", 1, true}}) {
    FakeWorld world;
    test::FakeObject* other = world.make(FakeKind::kOther, "other");
    other->query_result = c.answer;
    other->query_answer = c.fills_out ? other : nullptr;
    EXPECT_FALSE(swapchain_is_valid(test::address_of(other))) << c.what;
    EXPECT_EQ(world.count("other.Release"), 0) << c.what;
  }
}

TEST(SwapChainCheck, StrayAddressesAnswerFalseWithoutCrashing) {
  EXPECT_FALSE(swapchain_is_valid(0x10));
  // An object whose first word is no method table.
  struct NotCom {
    std::uintptr_t word = 0x20;
  } not_com;
  // The object itself can be read here, so the check gets one step further than with 0x10: it
  // finds 0x20 where the method table's address belongs.
  EXPECT_FALSE(swapchain_is_valid(reinterpret_cast<std::uintptr_t>(&not_com)));
}

}  // namespace
}  // namespace vesk::windows
