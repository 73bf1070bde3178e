#pragma once
// The addresses a fetch made for a web page's sake (a post's pictures, a
// link's thumbnail) may connect to: never loopback, private, link-local,
// shared (carrier-grade NAT), unspecified, multicast or reserved, in IPv4,
// IPv6 or an IPv4 address inside IPv6. A host name is resolved once, every
// address it gives must pass, and the connection goes to the checked
// address, on the first hop and on each redirect: a name that answers a
// public address to the check and a private one a moment later (DNS
// rebinding) reaches nothing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tools/https.h"

namespace vesk {

// The numeric addresses a host name resolves to.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;

struct AddressCheck {
  // Addresses let through although they are not public: tests serve on
  // loopback. Nothing else sets this.
  std::function<bool(const std::string& address)> allow_for_tests{};
  // Empty: the system's resolver. Tests answer for names of their own.
  HostResolver resolver_for_tests{};
};

// Whether a numeric address is a loopback one (127.0.0.0/8, ::1), for tests
// that let loopback through.
bool is_loopback_address(const std::string& address);

// Whether a numeric address (IPv4 or IPv6, without brackets) may be
// fetched from; false for any text that is not an address.
bool is_public_address(const std::string& address);

// The one address `host` (a name or an address literal, without brackets)
// is fetched from: the first it resolves to, when every address it
// resolves to passes; nothing otherwise.
std::optional<std::string> checked_address(const std::string& host, const AddressCheck& check = {});

// Every hop of `request` connects to its host's checked address; a hop
// whose host does not pass fails with HttpError::Kind::Refused ("address
// refused: <host>") before any connection to it.
void pin_to_checked_addresses(HttpRequest& request, AddressCheck check = {});

}  // namespace vesk
