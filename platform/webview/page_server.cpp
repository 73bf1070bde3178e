#include "platform/webview/page_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/core/logger.h"
#include "app/core/text.h"
#include "platform/loopback_http.h"

namespace vesk::webview {

namespace fs = std::filesystem;

namespace {

bool path_escapes(const std::string& path) {
  if (path.empty() || path.front() != '/') return true;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\\') return true;
  std::istringstream parts(path.substr(1));
  std::string segment;
  while (std::getline(parts, segment, '/')) {
    if (segment == "." || segment == "..") return true;
  }
  return false;
}

bool is_inside(const fs::path& child, const fs::path& parent) {
  auto c = child.begin();
  for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
    if (c == child.end() || *c != *p) return false;
  }
  return true;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

}  // namespace

fs::path resolve_page_file(const fs::path& root, const std::string& path) {
  if (path_escapes(path)) return {};
  std::string relative = path.substr(1);
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return {};
  // Resolves symbolic links too: a link that leads out of the folder is refused.
  fs::path file = fs::weakly_canonical(canonical_root / fs::path(relative), ec);
  if (ec || !is_inside(file, canonical_root)) return {};
  if (!fs::is_regular_file(file, ec)) return {};
  return file;
}

std::string page_content_type(const fs::path& file) {
  // clang-format off
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".avif", "image/avif"}, {".ico", "image/x-icon"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain; charset=utf-8"},
  };
  // clang-format on
  std::string ext = to_lower_ascii(file.extension().string());
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

PageServer::PageServer(const fs::path& root, int port) : root_(root), server_(std::make_unique<httplib::Server>()) {
  if (!fs::is_directory(root_)) throw std::runtime_error("page folder not found: " + root_.string());
  auto& s = *server_;
  s.new_task_queue = [] { return new_elastic_task_queue(); };
  s.set_keep_alive_timeout(1);
  s.set_read_timeout(5);
  s.set_write_timeout(5);
  s.set_payload_max_length(std::size_t{64} * 1024);
  // No SO_REUSEPORT: a second server may never share our port. TCP_NODELAY
  // (inherited by accepted sockets): headers and body go out as separate
  // writes, which Nagle's algorithm would hold for the client's delayed ACK
  // (some 40 ms per file).
  int listening = -1;
  s.set_socket_options([&listening](int sock) {
    listening = sock;
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  s.set_tcp_nodelay(true);
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A page of another site that reaches this port by a name it controls
    // (DNS rebinding) sends its own Host; only our own address is served.
    std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + std::to_string(port_)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    // The library compresses text for a client that accepts it (brotli at
    // its slowest level): on loopback that is pure cost, some 6 ms of CPU
    // per file, which is what made a fetch from the page (whose engine
    // accepts "br") take 10 ms when a plain client took 0.3 ms. The request
    // is the library's own mutable object, handed over as const.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    fs::path file = resolve_page_file(root_, req.path);
    if (file.empty()) {
      res.status = 404;
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(read_whole(file), page_content_type(file).c_str());
  });
  if (port > 0) {
    if (!s.bind_to_port("127.0.0.1", port)) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    port_ = port;
  } else {
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  }
  // The library listens with a backlog of 5: a burst of connections (the
  // page's own six, or a local process's) overflows it, and each connection
  // dropped then waits for the retransmitted handshake (1 s, 3 s, 7 s...).
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the loop runs: wait for it so the destructor
  // always ends it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PageServer::~PageServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string PageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string PageServer::url(const std::string& relative) const {
  return origin() + "/" + (starts_with(relative, "/") ? relative.substr(1) : relative);
}

}  // namespace vesk::webview
