#pragma once
// The local video server: one file at a time over loopback HTTP with byte
// ranges, for the page's own <video> and <audio> elements. Its URLs carry a
// random token drawn when the server starts (404 without it), requests must
// name 127.0.0.1:<port> as their Host, and only the page's own origin is
// granted cross-origin reads. The file is opened afresh for each request
// and never held in memory.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "platform/loopback_http.h"
#include "platform/reserved_port.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vesk {

// Content type of a served media file by its extension (lower-cased);
// "video/mp4" for any other.
std::string video_content_type(const std::filesystem::path& file);

// Why a file cannot be served, or nothing when it can: it must be a regular
// file (symbolic links followed), so a folder or a FIFO is refused at once.
std::optional<std::string> video_file_refusal(const std::filesystem::path& file);

class VideoServer {
 public:
  // Binds loopback `port` (0: a free one). `page_origin` is the one origin
  // granted cross-origin access ("" grants none). Throws std::runtime_error.
  explicit VideoServer(std::string page_origin, int port = 0);

  int port() const { return http_.port(); }
  // Serves `file` from the next request on; an answer under way goes on
  // with the file it opened.
  void set_file(const std::filesystem::path& file);
  void clear_file();
  // "http://127.0.0.1:<port>/video/<token>?t=<ms>"
  std::string url() const;

 private:
  std::shared_ptr<const std::filesystem::path> file() const;
  void add_routes(httplib::Server& s);
  void answer(const httplib::Request& req, httplib::Response& res) const;

  std::string page_origin_;
  std::string token_;
  mutable std::mutex mutex_;
  std::shared_ptr<const std::filesystem::path> file_;
  LoopbackHttpServer http_;  // last: stopped before the members its handlers read
};

// The process's one video server behind the page commands
// `start_video_server` and `stop_video_server`; starts and stops are
// serialised. Every start listens on the one port the slot holds for the
// run, so that the page's security policy can name it before the first.
class VideoServerSlot {
 public:
  // {ok: true, url} | {ok: false, error: "File not found", url: ""} |
  // {ok: false, error: <why>, url: ""}
  Json start(const std::string& file_path, const std::string& page_origin);
  // {ok: true}; forgets the file.
  Json stop();
  // "http://127.0.0.1:<port>" of every start ("" when no port is held).
  std::string origin();

 private:
  std::mutex mutex_;
  ReservedPort port_;
  std::unique_ptr<VideoServer> server_;
};

VideoServerSlot& video_server_slot();

}  // namespace vesk
