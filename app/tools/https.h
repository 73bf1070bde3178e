#pragma once
// Outgoing HTTP(S) requests of the application, over libcurl (a module loaded
// on the first request: app/core/curl_module.h) and OpenSSL. Without the
// module a request fails with Kind::Other.
//
// Trust: every request verifies the server's certificate chain and host name
// against OpenSSL's default locations (SSL_CERT_FILE / SSL_CERT_DIR when set)
// and, unless a request says otherwise, the CA bundle shipped with the program
// (base_dir/cacert.pem) in addition; a missing or damaged bundle is ignored.
//
// Redirects (301, 302, 303, 307, 308) are followed by hand: at most 10
// different targets per request and at most 4 redirects to the same target.
// A POST answered 307 or 308 goes again as a POST with its body; answered
// 301, 302 or 303, it becomes a GET without one.
// The time-out bounds the connection and each wait for data; a request's
// bounds (when set) cap the whole exchange in time and its body in bytes.
// Requests ask for no content coding and close their connection.
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A failed request. `kind` tells what failed; `status` and `reason` are set
// for an HTTP error status (and for a redirect beyond the limits).
struct HttpError : std::runtime_error {
  enum class Kind {
    Status,     // the server answered with a status outside 2xx
    Resolve,    // the host name could not be resolved
    Connect,    // refused or unreachable
    Timeout,    // connecting or waiting for data took too long
    Tls,        // handshake or certificate failure
    Transfer,   // the exchange broke (reset, cut short, malformed)
    Redirects,  // more redirects than allowed
    Refused,    // an address this client does not open (scheme, syntax)
    TooLarge,   // the body is longer than the request accepts
    Other,
  };
  HttpError(Kind kind, const std::string& message, long status = 0, std::string reason = {}, std::string body = {})
      : std::runtime_error(message), kind(kind), status(status), reason(std::move(reason)), body(std::move(body)) {}
  Kind kind;
  long status;
  std::string reason;
  std::string body;  // of an error status, as far as the request keeps one
};

struct HttpResponse {
  long status = 0;
  std::string reason;
  std::string url;                  // after redirects
  std::vector<HttpHeader> headers;  // of the final response
  // The first header of that name (any letter case), nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// Bounds of one request as a whole. Zero leaves that side unbounded.
struct HttpBounds {
  // From the first connection to the last body byte, redirects included.
  std::chrono::milliseconds deadline{0};
  // The most body bytes of the final response; a longer body, announced or
  // received, ends the request with Kind::TooLarge while it arrives.
  std::uint64_t max_body_bytes = 0;
};

// What http_get accepts unless told otherwise: room for a tool archive.
inline constexpr HttpBounds kHttpGetBounds{std::chrono::minutes(10), 256ULL << 20};

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::string body;                 // sent with POST
  std::vector<HttpHeader> headers;  // sent on every hop; no Accept unless given here
  std::chrono::milliseconds timeout{60'000};
  HttpBounds bounds;
  // The body of an error status is kept in the HttpError up to this size.
  std::size_t error_body_max_bytes = 0;
  // False: a redirect is not followed but fails as an error status.
  bool follow_redirects = true;
  // When set, a redirect is followed only where it answers true; one it
  // refuses fails as an error status, as above.
  std::function<bool(const std::string& from, const std::string& to, long status)> may_follow;
  bool shipped_ca_bundle = true;
  // Called before following a redirect; may change the headers of the next
  // hop (a Cookie that must not cross to another host).
  std::function<void(const std::string& from, const std::string& to, std::vector<HttpHeader>& headers)> on_redirect;
  // Chooses the address each hop connects to, given the hop's host name (an
  // address literal too, without brackets): the numeric address to use, so
  // the address a caller checked is the one connected to and a second
  // resolution never happens; nothing lets the system resolve the name. May
  // throw HttpError to refuse the hop.
  std::function<std::optional<std::string>(const std::string& host)> pin_address;
};

// Receives the body of the final successful response, in chunks of at most
// 64 KiB. An exception thrown here ends the request and reaches the caller.
using HttpBodySink = std::function<void(std::string_view chunk)>;
// Called once the final 2xx response's head has arrived, before its body.
using HttpOpenHook = std::function<void(const HttpResponse&)>;

// Performs `request`. Throws HttpError for every network and protocol
// failure; an exception from `on_open` or `sink` passes through unchanged.
HttpResponse http_request(const HttpRequest& request, const HttpOpenHook& on_open, const HttpBodySink& sink);

// `http_get`: one GET carrying "User-Agent: Vesk-updater" and the release
// service's JSON Accept header, returning the whole body unchanged.
std::string http_get(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     HttpBounds bounds = kHttpGetBounds);

// The CA bundle shipped with the program.
std::filesystem::path shipped_ca_bundle_path();

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

// `ssl_context`: a new TLS client context with the application's trust and
// verification settings (the same that http_request applies). Throws
// std::runtime_error when the context itself cannot be made.
SslContext ssl_context();

// Applies the trust and verification settings to a context libcurl or a
// caller created: peer verification required, strict X.509 checks, partial
// chains accepted, the default locations and (when asked) the shipped bundle.
void apply_tls_trust(SSL_CTX* ctx, bool shipped_ca_bundle);

}  // namespace vesk
