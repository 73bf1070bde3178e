#include "platform/webview/page_server.h"

#include <httplib.h>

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

PageServer::PageServer(const fs::path& root, int port) : root_(root) {
  if (!fs::is_directory(root_)) throw std::runtime_error("page folder not found: " + root_.string());
  auto early = [](const httplib::Request& req, httplib::Response& res) {
    // The library compresses text for a client that accepts it (brotli at
    // its slowest level): on loopback that is pure cost, some 6 ms of CPU
    // per file, which is what made a fetch from the page (whose engine
    // accepts "br") take 10 ms when a plain client took 0.3 ms. The request
    // is the library's own mutable object, handed over as const.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (req.method == "GET" || req.method == "HEAD") return false;
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    return true;
  };
  auto routes = [this](httplib::Server& s) {
    s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      fs::path file = resolve_page_file(root_, req.path);
      if (file.empty()) {
        res.status = 404;
        return;
      }
      res.set_header("Cache-Control", "no-cache");
      res.set_header("X-Content-Type-Options", "nosniff");
      {
        std::lock_guard lock(policy_mutex_);
        if (!policy_.empty()) res.set_header("Content-Security-Policy", policy_);
      }
      res.set_content(read_whole(file), page_content_type(file).c_str());
    });
  };
  http_ = std::make_unique<LoopbackHttpServer>(routes, port, early);
}

PageServer::~PageServer() = default;

void PageServer::set_content_security_policy(std::string policy) {
  std::lock_guard lock(policy_mutex_);
  policy_ = std::move(policy);
}

std::string PageServer::url(const std::string& relative) const {
  return origin() + "/" + (starts_with(relative, "/") ? relative.substr(1) : relative);
}

}  // namespace vesk::webview
