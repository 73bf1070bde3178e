// The module that drives libcurl for the program (app/core/curl_module.h):
// one exchange at a time, and libcurl's reading of a URL.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "app/core/curl_module.h"

namespace vesk {
namespace {

// The three deleters hold no state and let unique_ptr free libcurl objects on every way out,
// including the exception slist_of can throw after the handle already exists.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Runs before the first handle is created. Threads that arrive together wait in call_once until
// the one global initialisation has finished, and later calls cost almost nothing.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sorts libcurl's codes into the program's few kinds. Refused is for a URL that cannot be used at
// all, malformed or with a scheme outside the exchange's protocol list. Codes not listed end as
// Other, for instance CURLE_WRITE_ERROR, which libcurl gives when a body callback returns a
// different count than it was handed.
CurlFailure failure_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OK: return CurlFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return CurlFailure::Resolve;
    case CURLE_COULDNT_CONNECT: return CurlFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT: return CurlFailure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_SHUTDOWN_FAILED: return CurlFailure::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return CurlFailure::Refused;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_READ_ERROR: return CurlFailure::Transfer;
    default: return CurlFailure::Other;
  }
}

// Stands in when the exchange has no body callback, since libcurl would otherwise write the body
// to stdout. It must return the full byte count, because a smaller one makes libcurl abort the
// transfer.
std::size_t drop_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Packs the exchange's callback and its user pointer together, because libcurl hands an SSL
// context callback only one pointer. The instance lives on perform's stack and so outlasts the
// transfer that uses it.
struct TlsHook {
  void (*apply)(void* ssl_ctx, void* user);
  void* user;
};

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* hook) {
  auto* h = static_cast<TlsHook*>(hook);
  h->apply(ssl_ctx, h->user);
  return CURLE_OK;
}

// Keeps the order of the lines. Empty input gives a null pointer, which perform tests before
// setting the option.
std::unique_ptr<curl_slist, SlistFree> slist_of(const std::vector<std::string>& lines) {
  std::unique_ptr<curl_slist, SlistFree> list;
  for (const auto& line : lines) {
    // The call returns the head of the list, which is the same pointer as before from the second
    // line on. Ownership is therefore released before reset takes the head back; a plain reset
    // would free the list just extended. On failure the old list is still owned and is freed as
    // the exception leaves.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
  }
  return list;
}

CurlOutcome perform(const CurlExchange& x) {
  ensure_curl_initialised();
  CurlOutcome out;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    out.failure = CurlFailure::Other;
    out.message = "cannot create an HTTP client";
    return out;
  }
  CURL* h = curl.get();
  std::unique_ptr<curl_slist, SlistFree> headers = slist_of(x.header_lines);
  std::unique_ptr<curl_slist, SlistFree> resolve = slist_of(x.resolve_entries);
  TlsHook hook{x.on_tls_context, x.user};
  // Zeroed so that an empty first character means libcurl left no detail, in which case the
  // general text for the code is used instead.
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, x.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, x.protocols.c_str());
  // A redirect is handed back, not followed: a 302 ends the exchange with status 302 and its
  // target in redirect_url, and the caller decides what comes next.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (x.http_1_1) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  // Zero or a negative value leaves libcurl's own default in place, which for the whole transfer
  // is no limit.
  if (x.total_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, x.total_timeout_ms);
  if (x.connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, x.connect_timeout_ms);
  // Ends a stalled transfer without punishing a slow one: with low_speed_time_s at 30, it stops
  // after 30 seconds below 1 byte per second and is reported as Timeout.
  if (x.low_speed_time_s > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, x.low_speed_time_s);
  }
  if (x.buffer_bytes > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, x.buffer_bytes);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  if (x.on_header) {
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, x.on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, x.user);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, x.on_body ? x.on_body : drop_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, x.user);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // With a hook, libcurl loads no CA file or folder of its own and keeps no cached CA store, so
  // the trust anchors are left to the hook. Peer and host name checks stay on.
  if (x.on_tls_context) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &hook);
  } else if (!x.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, x.ca_file.c_str());
    // Clears the default CA folder, so that its certificates are not accepted beside those of
    // ca_file.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (x.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so x.body must stay unchanged until the transfer ends.
    // The explicit size lets the body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, x.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
  } else if (x.method != "GET") {
    // Changes only the method word of the request; x.body is sent for POST alone.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  out.failure = failure_of(rc);
  if (rc != CURLE_OK) out.message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
  // Asked even after a failure, since a transfer that breaks midway may already have received its
  // status line. libcurl gives 0 when no response came.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.redirect_url = location;
  return out;
}

std::optional<std::pair<std::string, std::string>> host_and_port(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string host_text = host;
  curl_free(host);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  std::string port_text = port;
  curl_free(port);
  // An IPv6 host comes with its brackets; "[::1]" becomes "::1".
  if (host_text.size() >= 2 && host_text.front() == '[' && host_text.back() == ']')
    host_text = host_text.substr(1, host_text.size() - 2);
  return std::make_pair(host_text, port_text);
}

constexpr CurlModule kModule{kCurlModuleVersion, perform, host_and_port};

}  // namespace
}  // namespace vesk

// The unmangled, exported name lets the module be looked up by symbol. The pointer refers to
// constant data and is valid only while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const vesk::CurlModule* vesk_curl_module() { return &vesk::kModule; }
