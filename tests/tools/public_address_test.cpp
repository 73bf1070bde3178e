#include "app/tools/public_address.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk {
namespace {

// Each range by its first and last address and the addresses just outside.
TEST(PublicAddress, EveryRangeByItsEdges) {
  const std::pair<const char*, bool> cases[] = {
      // "this" network, 0.0.0.0/8
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      // private 10.0.0.0/8
      {"9.255.255.255", true},
      {"10.0.0.0", false},
      {"10.255.255.255", false},
      {"11.0.0.0", true},
      // shared address space 100.64.0.0/10
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      // loopback 127.0.0.0/8
      {"126.255.255.255", true},
      {"127.0.0.0", false},
      {"127.255.255.255", false},
      {"128.0.0.0", true},
      // link-local 169.254.0.0/16
      {"169.253.255.255", true},
      {"169.254.0.0", false},
      {"169.254.169.254", false},
      {"169.254.255.255", false},
      {"169.255.0.0", true},
      // private 172.16.0.0/12: every second octet from 16 to 31
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.17.0.1", false},
      {"172.24.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      // private 192.168.0.0/16
      {"192.167.255.255", true},
      {"192.168.0.0", false},
      {"192.168.255.255", false},
      {"192.169.0.0", true},
      // multicast 224.0.0.0/4, then reserved up to the broadcast address
      {"223.255.255.255", true},
      {"224.0.0.0", false},
      {"239.255.255.255", false},
      {"240.0.0.0", false},
      {"255.255.255.255", false},
      // IPv6: unspecified, loopback, and ::/96 holding an IPv4 address
      {"::", false},
      {"::1", false},
      {"::2", false},
      {"::8.8.8.8", true},
      // unique local fc00::/7
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fc00::", false},
      {"fd00::1", false},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fe00::", true},
      // link-local fe80::/10 and site-local fec0::/10
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fe80::", false},
      {"fe80::1", false},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fec0::", false},
      {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      // multicast ff00::/8
      {"ff00::", false},
      {"ff02::1", false},
      // IPv4 inside IPv6 follows the IPv4 table
      {"::ffff:127.0.0.1", false},
      {"::ffff:172.31.0.1", false},
      {"::ffff:172.32.0.1", true},
      {"::ffff:8.8.8.8", true},
      // public
      {"8.8.8.8", true},
      {"93.184.216.34", true},
      {"2606:4700::1111", true},
      {"2001:4860::8888", true},
      // not numeric addresses
      {"", false},
      {"localhost", false},
      {"[::1]", false},
      {"1.2.3", false},
      {"8.8.8.8 ", false},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(is_public_address(address), expected) << address;
}

// Names and the other spellings of an address, through the system's
// resolver (loopback names and numbers only: no network).
TEST(PublicAddress, HostsAfterResolution) {
  for (const char* host : {"127.0.0.1", "localhost", "10.1.2.3", "172.16.0.1", "192.168.1.1", "169.254.169.254",
                           "0.0.0.0", "::1", "fc00::1", "fe80::1", "::ffff:127.0.0.1", "100.64.0.1", "", "127.1",
                           "2130706433", "0x7f000001", "017700000001", "::ffff:10.0.0.1", "fd00::1"})
    EXPECT_EQ(checked_address(host), std::nullopt) << host;
  for (const char* host : {"93.184.216.34", "8.8.8.8", "2606:4700::1111"})
    EXPECT_EQ(checked_address(host), host) << host;
}

// Every answer of a name must pass, the first is the one connected to, and
// what tests let through is only what they name.
TEST(PublicAddress, CheckedAddressOfAName) {
  std::map<std::string, std::vector<std::string>> names = {
      {"public.test", {"93.184.216.34", "2606:4700::1111"}},
      {"mixed.test", {"93.184.216.34", "10.0.0.5"}},
      {"loop.test", {"127.0.0.1"}},
      {"nothing.test", {}},
  };
  AddressCheck check{.resolver_for_tests = [&](const std::string& host) { return names[host]; }};
  EXPECT_EQ(checked_address("public.test", check), "93.184.216.34");
  EXPECT_EQ(checked_address("mixed.test", check), std::nullopt);
  EXPECT_EQ(checked_address("loop.test", check), std::nullopt);
  EXPECT_EQ(checked_address("nothing.test", check), std::nullopt);
  EXPECT_EQ(checked_address("", check), std::nullopt);
  check.allow_for_tests = is_loopback_address;
  EXPECT_EQ(checked_address("loop.test", check), "127.0.0.1");
  EXPECT_EQ(checked_address("mixed.test", check), std::nullopt);
  for (const char* loopback : {"127.0.0.1", "127.255.0.9", "::1"}) EXPECT_TRUE(is_loopback_address(loopback));
  for (const char* other : {"128.0.0.1", "::2", "10.0.0.1", "localhost"}) EXPECT_FALSE(is_loopback_address(other));
}

TEST(PublicAddress, PinnedRequestsRefuseWhatDoesNotPass) {
  HttpRequest request;
  pin_to_checked_addresses(request);
  ASSERT_TRUE(request.pin_address);
  EXPECT_EQ(request.pin_address("8.8.8.8"), "8.8.8.8");
  try {
    request.pin_address("192.168.1.1");
    ADD_FAILURE() << "not refused";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpError::Kind::Refused);
    EXPECT_STREQ(e.what(), "address refused: 192.168.1.1");
  }
}

}  // namespace
}  // namespace vesk
