/*
 * Performs HTTP requests through the curl module, with its own TLS trust set-up and its own
 * handling of redirects. http_request loops over perform_hop, and each hop fills one Hop that the
 * header, body and TLS callbacks share. The open hook and the sink see 2xx answers only; other
 * statuses end in another hop or an HttpError. What a hook throws is stored in the Hop and
 * rethrown after libcurl has returned, because an exception must not cross its C code. One
 * RequestClock spans all hops of a request.
 */
#include "app/tools/https.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "app/core/curl_module.h"
#include "app/core/folders.h"
#include "app/core/text.h"
#include "app/tools/tool_settings.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

constexpr int kMaxRedirectTargets = 10;
constexpr int kMaxRepeatsPerTarget = 4;
constexpr long kChunkBytes = 64L * 1024;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool keeps_method(long status) { return status == 307 || status == 308; }

HttpError::Kind kind_of(CurlFailure failure) {
  switch (failure) {
    case CurlFailure::Resolve: return HttpError::Kind::Resolve;
    case CurlFailure::Connect: return HttpError::Kind::Connect;
    case CurlFailure::Timeout: return HttpError::Kind::Timeout;
    case CurlFailure::Tls: return HttpError::Kind::Tls;
    case CurlFailure::Refused: return HttpError::Kind::Refused;
    case CurlFailure::Transfer: return HttpError::Kind::Transfer;
    // None is listed to cover the enumeration; perform_hop asks for a kind only after a real
    // failure.
    case CurlFailure::None:
    case CurlFailure::Other: return HttpError::Kind::Other;
  }
  return HttpError::Kind::Other;
}

const CurlModule& loaded_curl_module() {
  std::string why;
  const CurlModule* module = curl_module(app_folders().base_dir, &why);
  if (!module) throw HttpError(HttpError::Kind::Other, "no HTTP client: " + why);
  return *module;
}

std::string status_message(long status, const std::string& reason) {
  return "HTTP Error " + std::to_string(status) + ": " + reason;
}

// State shared with libcurl's callbacks during one hop.
struct Hop {
  const HttpOpenHook* on_open = nullptr;
  const HttpBodySink* sink = nullptr;
  HttpResponse response;
  bool head_complete = false;
  // Keeps the open hook to one call per hop, whichever of the header callback, the body callback
  // or http_request gets there first.
  bool opened = false;
  // Set by a callback just before it stops the transfer; perform_hop rethrows it.
  std::exception_ptr failure;
  bool shipped_ca_bundle = true;
  std::uint64_t max_body_bytes = 0;  // zero: no cap
  std::uint64_t received = 0;
  std::size_t error_body_max_bytes = 0;
  std::string error_body;  // the start of an error status's body

  bool success() const { return response.status >= 200 && response.status < 300; }

  // False once `more` body bytes would pass the cap; records the failure.
  bool within_cap(std::uint64_t more) {
    // Compares by subtraction because received + more could overflow, and the min keeps the
    // difference from wrapping below zero. With a cap of 100 and 70 received, 30 more bytes pass
    // and 31 fail.
    if (max_body_bytes == 0 || more <= max_body_bytes - std::min(received, max_body_bytes)) return true;
    failure = std::make_exception_ptr(HttpError(
        HttpError::Kind::TooLarge, "the response body is longer than " + std::to_string(max_body_bytes) + " bytes"));
    return false;
  }
};

// The Content-Length of the head, when it is a plain number.
std::optional<std::uint64_t> announced_length(const HttpResponse& response) {
  std::optional<std::string> value = response.header("Content-Length");
  // Any number of 19 digits fits in 64 unsigned bits, so the loop below cannot overflow. A longer
  // value counts as unknown, and the cap is then enforced as the bytes arrive.
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The end of a head: a 2xx answer is opened, unless it announces a body
// beyond the cap (refused before a byte of it comes). False ends the transfer.
bool head_complete(Hop& hop) {
  // Redirects, errors and informational 1xx heads pass through without being opened.
  if (!hop.success()) return true;
  std::optional<std::uint64_t> length = announced_length(hop.response);
  // Nothing has been received yet, so the announced length is held against the whole cap. This
  // applies to a HEAD answer too, although no body follows it.
  if (length && !hop.within_cap(*length)) return false;
  if (hop.opened) return true;
  hop.opened = true;
  try {
    if (*hop.on_open) (*hop.on_open)(hop.response);
  } catch (...) {
    hop.failure = std::current_exception();
    return false;
  }
  return true;
}

// libcurl hands over one header line per call, not null-terminated. Returning a number other than
// the bytes given makes it abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (starts_with(line, "HTTP/")) {
    // A new status line (after an informational 1xx or a fresh hop).
    hop->response.headers.clear();
    hop->response.reason.clear();
    hop->head_complete = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; "HTTP/1.1 200" has no
      // second space and leaves the reason empty.
      hop->response.status = std::atol(std::string(rest.substr(0, sp2)).c_str());
      if (sp2 != std::string_view::npos) hop->response.reason = std::string(rest.substr(sp2 + 1));
    }
    return n;
  }
  if (line.empty()) {
    hop->head_complete = true;
    return head_complete(*hop) ? n : 0;
  }
  // Splits at the first colon only, so a value such as a Location address keeps its own colons. A
  // line without a colon is skipped.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    hop->response.headers.push_back({std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
  return n;
}

// Receives the body in pieces under the same return rule as on_header: anything but n ends the
// transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  if (!hop->success()) {  // the body of a redirect or an error status: kept only as far as asked
    // With a limit of 1000 and 900 bytes stored, a piece of 300 adds 100. The full n is still
    // returned, so the transfer goes on and the status can be reported.
    std::size_t room = hop->error_body_max_bytes - std::min(hop->error_body.size(), hop->error_body_max_bytes);
    hop->error_body.append(data, std::min(n, room));
    return n;
  }
  // Counts what really arrives, which covers bodies whose length was not announced or was
  // announced too small.
  if (!hop->within_cap(n)) return 0;
  hop->received += n;
  try {
    // The end of the head has normally opened the answer already; this keeps the hook ahead of the
    // first byte in any case.
    if (!hop->opened) {
      hop->opened = true;
      if (*hop->on_open) (*hop->on_open)(hop->response);
    }
    if (*hop->sink) (*hop->sink)(std::string_view(data, n));
  } catch (...) {
    hop->failure = std::current_exception();
    return 0;
  }
  return n;
}

// libcurl calls this with the new context before the handshake, so the trust settings apply to the
// connection being made.
void on_tls_context(void* ssl_ctx, void* user) {
  apply_tls_trust(static_cast<SSL_CTX*>(ssl_ctx), static_cast<Hop*>(user)->shipped_ca_bundle);
}

// The libcurl resolve entry that sends `url`'s host to the address the
// request's pin hook chose, or nothing when it chose none.
std::optional<std::string> pinned_entry(const std::string& url, const HttpRequest& request, const CurlModule& curl) {
  if (!request.pin_address) return std::nullopt;
  auto target = curl.host_and_port(url);
  if (!target) throw HttpError(HttpError::Kind::Refused, "unreadable address: " + url);
  std::optional<std::string> address = request.pin_address(target->first);
  if (!address) return std::nullopt;
  // An address literal needs no entry: it is connected to as written.
  if (*address == target->first) return std::nullopt;
  // An IPv6 address contains colons, which also separate the fields of the entry, so it goes in
  // brackets: "host:443:[address]".
  std::string shown = address->find(':') != std::string::npos ? "[" + *address + "]" : *address;
  return target->first + ":" + target->second + ":" + shown;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (to_lower_ascii(h.name) == to_lower_ascii(name)) return true;
  return false;
}

// One exchange without following redirects.
Hop perform_hop(const std::string& url, const std::string& method, const std::string& body,
                const std::vector<HttpHeader>& headers, const HttpRequest& request, const HttpOpenHook& on_open,
                const HttpBodySink& sink, std::optional<std::chrono::milliseconds> remaining) {
  const CurlModule& curl = loaded_curl_module();
  Hop hop;
  hop.on_open = &on_open;
  hop.sink = &sink;
  hop.shipped_ca_bundle = request.shipped_ca_bundle;
  hop.max_body_bytes = request.bounds.max_body_bytes;
  hop.error_body_max_bytes = request.error_body_max_bytes;
  hop.response.url = url;

  CurlExchange x;
  x.url = url;
  x.method = method;
  x.body = body;
  // libcurl drops a header written "Name:" with nothing after it; "Name;"
  // sends it with an empty value.
  for (const auto& hd : headers) x.header_lines.push_back(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  // The bare "Accept:" removes the header libcurl would add by itself, so only a caller's own
  // Accept is sent.
  if (!has_header(headers, "Accept")) x.header_lines.emplace_back("Accept:");
  x.header_lines.emplace_back("Connection: close");
  // Asks for an uncompressed body, so that the cap and the sink deal with the content's own bytes.
  x.header_lines.emplace_back("Accept-Encoding: identity");
  // Removes the "Expect: 100-continue" libcurl may add to a larger POST, which can make it wait
  // for an interim answer before sending the body.
  x.header_lines.emplace_back("Expect:");
  // The pin hook is asked again on every hop, so a redirect to another host gets its own entry.
  if (std::optional<std::string> entry = pinned_entry(url, request, curl)) x.resolve_entries.push_back(*entry);

  long timeout_ms = static_cast<long>(request.timeout.count());
  x.protocols = "http,https";
  x.http_1_1 = true;
  // At least 1 ms, because libcurl reads a zero connect timeout as its long default.
  x.connect_timeout_ms = std::max<long>(1, timeout_ms);
  // A deadline tightens both limits: with a timeout of 30 s and 12 s left, connecting and the
  // whole hop each get 12 s.
  if (remaining) {
    long remaining_ms = std::max<long>(1, static_cast<long>(remaining->count()));
    x.connect_timeout_ms = std::min(x.connect_timeout_ms, remaining_ms);
    x.total_timeout_ms = remaining_ms;
  }
  // Whole seconds, rounded up: 1500 ms becomes 2 and 400 ms becomes 1. The request's timeout
  // bounds connecting and stalling, while the total time is limited here only by a deadline.
  x.low_speed_time_s = std::max<long>(1, (timeout_ms + 999) / 1000);
  x.buffer_bytes = kChunkBytes;
  x.on_header = on_header;
  x.on_body = on_body;
  // Trust is set up by apply_tls_trust alone, never from curl's own defaults.
  x.on_tls_context = on_tls_context;
  x.user = &hop;

  CurlOutcome outcome = curl.perform(x);
  // Checked before the outcome: a callback that stops the transfer makes libcurl report a failure
  // of its own, which would hide the real cause.
  if (hop.failure) std::rethrow_exception(hop.failure);
  if (outcome.failure != CurlFailure::None) throw HttpError(kind_of(outcome.failure), outcome.message);
  hop.response.status = outcome.status;
  // For a redirect the url field carries the target instead of the address asked, and http_request
  // takes the next hop from it. Empty means there is nowhere to go.
  if (is_redirect(outcome.status)) hop.response.url = outcome.redirect_url;
  return hop;
}

// The time a request has left before its deadline, when it has one.
class RequestClock {
 public:
  explicit RequestClock(std::chrono::milliseconds deadline) : deadline_(deadline) {
    // A deadline of zero or less leaves end_ unset, which means no limit. The steady clock is not
    // moved by changes to the system time.
    if (deadline.count() > 0) end_ = std::chrono::steady_clock::now() + deadline;
  }
  // Throws a Timeout once the deadline has passed.
  std::optional<std::chrono::milliseconds> remaining() const {
    if (!end_) return std::nullopt;
    // The cast drops fractions, so 0.6 ms left becomes 0 and counts as expired; a returned value
    // is at least 1 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end_ - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      throw HttpError(HttpError::Kind::Timeout,
                      "the request took longer than " + std::to_string(deadline_.count()) + " ms");
    return left;
  }

 private:
  std::chrono::milliseconds deadline_;
  std::optional<std::chrono::steady_clock::time_point> end_;
};

}  // namespace

// Names are compared without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string wanted = to_lower_ascii(name);
  for (const auto& h : headers)
    if (to_lower_ascii(h.name) == wanted) return h.value;
  return std::nullopt;
}

fs::path shipped_ca_bundle_path() { return app_folders().base_dir / "cacert.pem"; }

void apply_tls_trust(SSL_CTX* ctx, bool shipped_ca_bundle) {
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  // STRICT turns off OpenSSL's workarounds for malformed certificates. PARTIAL_CHAIN lets a chain
  // end at any certificate in the trust store, even one that is not self-signed.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT | X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_default_verify_paths(ctx);
  if (shipped_ca_bundle) {
    // The shipped bundle only adds roots; any problem with it is ignored.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    fs::path bundle = shipped_ca_bundle_path();
    std::error_code ec;
    if (!bundle.empty() && fs::is_regular_file(bundle, ec)) X509_STORE_load_file(store, bundle.c_str());
  }
  // Failed loads leave entries in this thread's OpenSSL error queue, where a later TLS call could
  // take them for its own.
  ERR_clear_error();
}

SslContext ssl_context() {
  SslContext ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) throw std::runtime_error("cannot create a TLS context");
  apply_tls_trust(ctx.get(), true);
  return ctx;
}

// Returns for a 2xx answer only; every other outcome leaves as an exception. The local copies of
// address, method, body and headers change from hop to hop while the caller's request stays as it
// was.
HttpResponse http_request(const HttpRequest& request, const HttpOpenHook& on_open, const HttpBodySink& sink) {
  std::string url = request.url;
  std::string method = request.method;
  std::string body = request.body;
  std::vector<HttpHeader> headers = request.headers;
  // How often each target has been followed; the starting address is not counted until something
  // redirects to it.
  std::map<std::string, int> visited;
  RequestClock clock(request.bounds.deadline);
  while (true) {
    // The remaining time is worked out anew for each hop, so a chain of redirects cannot stretch
    // the deadline.
    Hop hop = perform_hop(url, method, body, headers, request, on_open, sink, clock.remaining());
    long status = hop.response.status;
    if (hop.success()) {
      if (!hop.opened && on_open) on_open(hop.response);
      hop.response.url = url;
      return hop.response;
    }
    std::string target = hop.response.url;
    // may_follow comes last, so it is asked only about redirects that could otherwise be followed.
    // A refused one is thrown as a Status error with its own code, such as 302.
    bool followable = request.follow_redirects && is_redirect(status) && !target.empty() &&
                      (method == "GET" || method == "HEAD" || method == "POST") &&
                      (!request.may_follow || request.may_follow(url, target, status));
    if (!followable)
      throw HttpError(HttpError::Kind::Status, status_message(status, hop.response.reason), status, hop.response.reason,
                      std::move(hop.error_body));
    auto seen = visited.find(target);
    int repeats = seen == visited.end() ? 0 : seen->second;
    // A page that redirects to itself is followed four times and fails on the fifth. Ten different
    // targets are followed, after which any further redirect fails, even to a known one.
    if (repeats >= kMaxRepeatsPerTarget || static_cast<int>(visited.size()) >= kMaxRedirectTargets) {
      throw HttpError(HttpError::Kind::Redirects,
                      status_message(status,
                                     "The HTTP server returned a redirect error that would lead to an "
                                     "infinite loop."),
                      status, hop.response.reason);
    }
    visited[target] = repeats + 1;
    // Called before url is replaced, so the hook sees both ends of the step.
    if (request.on_redirect) request.on_redirect(url, target, headers);
    // 307 and 308 repeat the request as it was; the older codes turn a POST
    // into a GET without its body, as browsers do.
    if (method == "POST" && !keeps_method(status)) {
      method = "GET";
      body.clear();
    }
    url = target;
  }
}

// Collects the whole body in memory, so bounds.max_body_bytes is what limits its size. A status
// other than 2xx that is not followed throws, so an error page is never returned as content.
std::string http_get(const std::string& url, std::chrono::milliseconds timeout, HttpBounds bounds) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.bounds = bounds;
  request.headers = {{"User-Agent", "Vesk-updater"}, {"Accept", release_api_accept()}};
  std::string body;
  http_request(request, nullptr, [&](std::string_view chunk) { body.append(chunk); });
  return body;
}

}  // namespace vesk
