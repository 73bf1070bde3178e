/*
 * Decides which numeric address a fetch may connect to and ties an HTTP request to that decision.
 * The hook installed on a request runs for each hop: it resolves the host, tests every address
 * found against the range tables below, and hands back the first one for the connection. If any
 * address fails, or none is found, the hop ends with an exception. No state is kept between hops,
 * so a redirect back to the same host is resolved and checked again.
 */
#include "app/tools/public_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vesk {
namespace {

struct V4Range {
  std::uint32_t network;
  int bits;
};

// IPv4 ranges no fetch for a page goes to.
constexpr std::array<V4Range, 9> kNonPublicV4 = {{
    {0x00000000, 8},   // "this" network, 0.0.0.0
    {0x7F000000, 8},   // loopback
    {0x0A000000, 8},   // private
    {0xAC100000, 12},  // private, 172.16.0.0-172.31.255.255
    {0xC0A80000, 16},  // private
    {0xA9FE0000, 16},  // link-local
    {0x64400000, 10},  // shared address space (carrier-grade NAT)
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved and broadcast
}};

bool is_public_v4(const in_addr& address) {
  std::uint32_t a = ntohl(address.s_addr);
  for (const V4Range& range : kNonPublicV4)
    if ((a >> (32 - range.bits)) == (range.network >> (32 - range.bits))) return false;
  return true;
}

bool is_public_v6(const in6_addr& address) {
  if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)) {
    in_addr v4{};
    std::memcpy(&v4.s_addr, address.s6_addr + 12, 4);
    return is_public_v4(v4);
  }
  bool unique_local = (address.s6_addr[0] & 0xFE) == 0xFC;  // fc00::/7
  return !(IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_LINKLOCAL(&address) ||
           IN6_IS_ADDR_SITELOCAL(&address) || IN6_IS_ADDR_MULTICAST(&address) || unique_local);
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

std::vector<std::string> system_addresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      return {};  // a family no check knows: nothing is trusted
    }
    addresses.emplace_back(text);
  }
  return addresses;
}

}  // namespace

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool is_public_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return is_public_v4(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return is_public_v6(v6);
  return false;
}

std::optional<std::string> checked_address(const std::string& host, const AddressCheck& check) {
  if (host.empty()) return std::nullopt;
  std::vector<std::string> addresses =
      check.resolver_for_tests ? check.resolver_for_tests(host) : system_addresses(host);
  if (addresses.empty()) return std::nullopt;
  for (const std::string& address : addresses) {
    bool allowed = is_public_address(address) || (check.allow_for_tests && check.allow_for_tests(address));
    if (!allowed) return std::nullopt;
  }
  return addresses.front();
}

void pin_to_checked_addresses(HttpRequest& request, AddressCheck check) {
  request.pin_address = [check = std::move(check)](const std::string& host) -> std::optional<std::string> {
    std::optional<std::string> address = checked_address(host, check);
    // Returning nothing here would let the system resolve the name unchecked, so a refusal has to
    // throw.
    if (!address) throw HttpError(HttpError::Kind::Refused, "address refused: " + host);
    return address;
  };
}

}  // namespace vesk
