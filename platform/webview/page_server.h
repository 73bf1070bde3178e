#pragma once
// The loopback server of the page files: serves one folder (ui-react/dist) to
// the application's own windows. Bound to 127.0.0.1 only, GET and HEAD only,
// confined to its folder (no "..", no symbolic link leading out), answers only
// requests whose Host is its own address, sends no CORS headers, and bounds
// its threads and read times.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/loopback_http.h"

namespace vesk::webview {

class PageServer {
 public:
  // Serves `root` on 127.0.0.1:`port` (0: a free port chosen by the system).
  // Throws std::runtime_error when the folder is missing or the port taken.
  PageServer(const std::filesystem::path& root, int port = 0);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The Content-Security-Policy sent with every file from now on ("" sends
  // none, as at the start). Set it before the window loads the page.
  void set_content_security_policy(std::string policy);

  int port() const { return http_->port(); }
  // "http://127.0.0.1:<port>"
  std::string origin() const { return http_->origin(); }
  // origin() + "/" + relative path (with its query, if any).
  std::string url(const std::string& relative) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  mutable std::mutex policy_mutex_;
  std::string policy_;
  std::unique_ptr<LoopbackHttpServer> http_;  // last: stopped before the members its handlers read
};

// The file under `root` that the decoded request path names, or an empty path
// when the request must be refused (a "." or ".." segment, a backslash or a
// control character, a path leading out of the folder, not a regular file).
// A path ending in "/" names the index.html of that folder.
std::filesystem::path resolve_page_file(const std::filesystem::path& root, const std::string& path);

// Content type of a page file by its extension.
std::string page_content_type(const std::filesystem::path& file);

}  // namespace vesk::webview
