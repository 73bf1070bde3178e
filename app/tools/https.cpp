#include "app/tools/https.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <exception>
#include <map>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/text.h"
#include "app/tools/tool_settings.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

constexpr int kMaxRedirectTargets = 10;
constexpr int kMaxRepeatsPerTarget = 4;
constexpr long kChunkBytes = 64L * 1024;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpError::Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::Kind::Resolve;
    case CURLE_COULDNT_CONNECT: return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::Timeout;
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
    case CURLE_SSL_SHUTDOWN_FAILED: return HttpError::Kind::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpError::Kind::Refused;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_READ_ERROR: return HttpError::Kind::Transfer;
    default: return HttpError::Kind::Other;
  }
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
  bool opened = false;
  std::exception_ptr failure;
  bool shipped_ca_bundle = true;

  bool success() const { return response.status >= 200 && response.status < 300; }
};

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
      hop->response.status = std::atol(std::string(rest.substr(0, sp2)).c_str());
      if (sp2 != std::string_view::npos) hop->response.reason = std::string(rest.substr(sp2 + 1));
    }
    return n;
  }
  if (line.empty()) {
    hop->head_complete = true;
    if (hop->success() && !hop->opened && hop->response.status >= 200) {
      hop->opened = true;
      try {
        if (*hop->on_open) (*hop->on_open)(hop->response);
      } catch (...) {
        hop->failure = std::current_exception();
        return 0;
      }
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    hop->response.headers.push_back({std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  if (!hop->success()) return n;  // the body of a redirect or an error status
  try {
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

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  apply_tls_trust(static_cast<SSL_CTX*>(ssl_ctx), static_cast<Hop*>(user)->shipped_ca_bundle);
  return CURLE_OK;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (to_lower_ascii(h.name) == to_lower_ascii(name)) return true;
  return false;
}

// One exchange without following redirects.
Hop perform_hop(const std::string& url, const std::string& method, const std::string& body,
                const std::vector<HttpHeader>& headers, const HttpRequest& request, const HttpOpenHook& on_open,
                const HttpBodySink& sink) {
  ensure_curl_initialised();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw HttpError(HttpError::Kind::Other, "cannot create an HTTP client");
  CURL* h = curl.get();
  Hop hop;
  hop.on_open = &on_open;
  hop.sink = &sink;
  hop.shipped_ca_bundle = request.shipped_ca_bundle;
  hop.response.url = url;

  std::unique_ptr<curl_slist, SlistFree> list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
  };
  // libcurl drops a header written "Name:" with nothing after it; "Name;"
  // sends it with an empty value.
  for (const auto& hd : headers) add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  if (!has_header(headers, "Accept")) add("Accept:");
  add("Connection: close");
  add("Accept-Encoding: identity");
  add("Expect:");

  char error_buffer[CURL_ERROR_SIZE] = {};
  long timeout_ms = static_cast<long>(request.timeout.count());
  long timeout_s = std::max<long>(1, (timeout_ms + 999) / 1000);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, timeout_ms));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout_s);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kChunkBytes);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  // Trust is set up by apply_tls_trust alone, never from curl's own defaults.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &hop);
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  if (hop.failure) std::rethrow_exception(hop.failure);
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    throw HttpError(kind_of(rc), detail);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  hop.response.status = status;
  if (is_redirect(status)) {
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    hop.response.url = location ? location : "";
  }
  return hop;
}

}  // namespace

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
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT | X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_default_verify_paths(ctx);
  if (shipped_ca_bundle) {
    // The shipped bundle only adds roots; any problem with it is ignored.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    fs::path bundle = shipped_ca_bundle_path();
    std::error_code ec;
    if (!bundle.empty() && fs::is_regular_file(bundle, ec)) X509_STORE_load_file(store, bundle.c_str());
  }
  ERR_clear_error();
}

SslContext ssl_context() {
  SslContext ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) throw std::runtime_error("cannot create a TLS context");
  apply_tls_trust(ctx.get(), true);
  return ctx;
}

HttpResponse http_request(const HttpRequest& request, const HttpOpenHook& on_open, const HttpBodySink& sink) {
  std::string url = request.url;
  std::string method = request.method;
  std::string body = request.body;
  std::vector<HttpHeader> headers = request.headers;
  std::map<std::string, int> visited;
  while (true) {
    Hop hop = perform_hop(url, method, body, headers, request, on_open, sink);
    long status = hop.response.status;
    if (hop.success()) {
      if (!hop.opened && on_open) on_open(hop.response);
      hop.response.url = url;
      return hop.response;
    }
    std::string target = hop.response.url;
    bool followable = is_redirect(status) && !target.empty() &&
                      (method == "GET" || method == "HEAD" || (method == "POST" && status <= 303));
    if (!followable)
      throw HttpError(HttpError::Kind::Status, status_message(status, hop.response.reason), status,
                      hop.response.reason);
    auto seen = visited.find(target);
    int repeats = seen == visited.end() ? 0 : seen->second;
    if (repeats >= kMaxRepeatsPerTarget || static_cast<int>(visited.size()) >= kMaxRedirectTargets) {
      throw HttpError(HttpError::Kind::Redirects,
                      status_message(status,
                                     "The HTTP server returned a redirect error that would lead to an "
                                     "infinite loop."),
                      status, hop.response.reason);
    }
    visited[target] = repeats + 1;
    if (request.on_redirect) request.on_redirect(url, target, headers);
    if (method == "POST") {
      method = "GET";
      body.clear();
    }
    url = target;
  }
}

std::string http_get(const std::string& url, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.headers = {{"User-Agent", "Vesk-updater"}, {"Accept", release_api_accept()}};
  std::string body;
  http_request(request, nullptr, [&](std::string_view chunk) { body.append(chunk); });
  return body;
}

}  // namespace vesk
