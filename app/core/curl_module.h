#pragma once
// HTTP exchanges through libcurl, in a module of the program's own:
// <base_dir>/lib/vesk_curl.so, loaded on the first request. Linked into the
// program, libcurl would be loaded at every start with the sixteen libraries
// it needs (GnuTLS, LDAP, SSH, ...), whose set-up costs each start about
// 20 ms before the window. The module only drives libcurl: what a request
// means (redirects, bounds, trust, the report's body) stays with its caller.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// How an exchange failed, as far as libcurl tells.
enum class CurlFailure { None, Resolve, Connect, Timeout, Tls, Refused, Transfer, Other };

// libcurl's header and write callbacks: the bytes taken, anything else ends the transfer.
using CurlDataCallback = std::size_t (*)(char* data, std::size_t size, std::size_t count, void* user);

// One exchange, without following redirects. Peer and host name are always verified.
struct CurlExchange {
  std::string url;
  std::string method = "GET";  // POST sends `body`; another verb is sent as written, without one
  std::string body;
  std::vector<std::string> header_lines;     // sent as written ("Name: value")
  std::vector<std::string> resolve_entries;  // "host:port:address": the address a host is connected to
  std::string protocols = "http,https";
  long connect_timeout_ms = 0;
  long total_timeout_ms = 0;  // zero: none
  long low_speed_time_s = 0;  // no byte for this long is a time-out; zero: none
  long buffer_bytes = 0;      // the largest body chunk; zero: libcurl's own
  bool http_1_1 = false;
  CurlDataCallback on_header = nullptr;  // each header line, status lines too
  CurlDataCallback on_body = nullptr;    // nullptr: the body is read and dropped
  // When set, the TLS context's trust comes from this alone (libcurl's own
  // CA file, folder and cache are left out); `ssl_ctx` is OpenSSL's SSL_CTX.
  void (*on_tls_context)(void* ssl_ctx, void* user) = nullptr;
  // Otherwise exactly this CA file, or libcurl's default store when empty.
  std::string ca_file;
  void* user = nullptr;  // given to every callback
};

struct CurlOutcome {
  CurlFailure failure = CurlFailure::None;
  std::string message;       // libcurl's words for the failure
  long status = 0;           // of the last response head
  std::string redirect_url;  // where a redirect status points, when it does
};

// The module's entry points, as its function kCurlModuleEntry gives them.
struct CurlModule {
  int version = 0;
  CurlOutcome (*perform)(const CurlExchange& exchange) = nullptr;
  // The host (without brackets) and port (the scheme's default when none is
  // written) of a URL, nothing when libcurl cannot read it.
  std::optional<std::pair<std::string, std::string>> (*host_and_port)(const std::string& url) = nullptr;
};
// Raised whenever CurlModule or CurlExchange changes: a module of another build is not used.
inline constexpr int kCurlModuleVersion = 1;
inline constexpr const char* kCurlModuleFile = "vesk_curl.so";
inline constexpr const char* kCurlModuleEntry = "vesk_curl_module";

// The module from `base_dir`/lib (the program's resource folder, like its
// page; app/core/program_module.h), kept loaded for the process once found;
// nullptr when it cannot be loaded, with the loader's reason in `why` when
// given. A failed load is tried again on the next call.
const CurlModule* curl_module(const std::filesystem::path& base_dir, std::string* why = nullptr);

}  // namespace vesk
