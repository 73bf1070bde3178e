#include "app/previews/remote_image_fetch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/tools/https.h"

namespace vesk {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
constexpr std::string_view kAccept = "image/avif,image/webp,image/apng,image/*,*/*;q=0.8";
constexpr std::string_view kUnreachable = "Unable to reach the image server.";
constexpr std::string_view kTooLarge = "Image too large to preview.";
constexpr std::string_view kNotImage = "The link does not lead to an image.";

// Ends a transfer that turned out unusable before its body was read.
struct Refusal {
  std::string_view error;
};

bool is_public_v4(const in_addr& address) {
  std::uint32_t a = ntohl(address.s_addr);
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
           in(0xA9FE0000, 16) || in(0x64400000, 10) || in(0xE0000000, 4) || in(0xF0000000, 4));
}

bool is_public_v6(const in6_addr& address) {
  if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)) {
    in_addr v4{};
    std::memcpy(&v4.s_addr, address.s6_addr + 12, 4);
    return is_public_v4(v4);
  }
  const std::uint8_t* b = address.s6_addr;
  bool unique_local = (b[0] & 0xFE) == 0xFC;
  return !(IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_LINKLOCAL(&address) ||
           IN6_IS_ADDR_SITELOCAL(&address) || IN6_IS_ADDR_MULTICAST(&address) || unique_local);
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

std::vector<std::string> system_addresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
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

bool is_public_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return is_public_v4(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return is_public_v6(v6);
  return false;
}

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The one address `host` is fetched from: the first it resolves to, when
// every address it resolves to may be fetched from; nothing otherwise.
std::optional<std::string> checked_address(const std::string& host, const RemoteImageFetchPolicy& policy) {
  if (host.empty()) return std::nullopt;
  std::vector<std::string> addresses =
      policy.resolver_for_tests ? policy.resolver_for_tests(host) : system_addresses(host);
  if (addresses.empty()) return std::nullopt;
  for (const std::string& address : addresses) {
    bool allowed = is_public_address(address) || (policy.allow_loopback_for_tests && is_loopback_address(address));
    if (!allowed) return std::nullopt;
  }
  return addresses.front();
}

std::string media_type_of(const HttpResponse& response) {
  std::string type = response.header("Content-Type").value_or("");
  if (std::size_t semicolon = type.find(';'); semicolon != std::string::npos) type.resize(semicolon);
  return to_lower_ascii(trim(type));
}

// Images are often sent as bytes of no stated kind; a page, a text or any
// other declared kind is not read.
bool may_be_image(const std::string& media_type) {
  return media_type.empty() || media_type.starts_with("image/") || media_type == "application/octet-stream" ||
         media_type == "binary/octet-stream";
}

}  // namespace

bool is_public_host(const std::string& host) {
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return checked_address(name, {}).has_value();
}

RemoteImage fetch_remote_image(const std::string& url, const RemoteImageFetchPolicy& policy) {
  static const Regex http_link("https?://", Regex::kIgnoreCase);
  if (!http_link.match_at(url)) return {std::nullopt, std::string(kUnreachable)};

  HttpRequest request;
  request.url = url;
  request.timeout = kImageViewerRemoteTimeout;
  request.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", std::string(kAccept)}};
  request.on_redirect = [](const std::string&, const std::string& to, std::vector<HttpHeader>&) {
    if (!http_link.match_at(to)) throw HttpError(HttpError::Kind::Refused, "redirect refused: " + to);
  };
  // Every hop (the first and each redirect) connects to the address its
  // host was checked with.
  request.pin_address = [&policy](const std::string& host) -> std::optional<std::string> {
    std::optional<std::string> address = checked_address(host, policy);
    if (!address) throw HttpError(HttpError::Kind::Refused, "address refused: " + host);
    return address;
  };
  std::string body;
  try {
    http_request(
        request,
        [&](const HttpResponse& response) {
          if (!may_be_image(media_type_of(response))) throw Refusal{kNotImage};
          std::string length = trim(response.header("Content-Length").value_or(""));
          if (!length.empty() && (length.size() > 18 || std::stoull(length) > policy.max_bytes))
            throw Refusal{kTooLarge};
        },
        [&](std::string_view chunk) {
          body.append(chunk.substr(0, policy.max_bytes + 1 - body.size()));
          if (body.size() > policy.max_bytes) throw Refusal{kTooLarge};
        });
  } catch (const Refusal& refusal) {
    return {std::nullopt, std::string(refusal.error)};
  } catch (const HttpError& e) {
    if (e.kind == HttpError::Kind::Status)
      return {std::nullopt, "The image server answered " + std::to_string(e.status) + "."};
    if (e.kind == HttpError::Kind::Other) throw;
    return {std::nullopt, std::string(kUnreachable)};
  }
  return {std::move(body), std::nullopt};
}

}  // namespace vesk
