#pragma once
// The image viewer: the loopback server that shows image previews to the
// page. Images are registered under random tokens and served only as
// "/img/<token>": a request never names a file. Local images (regular files
// only, their path resolved once at registration) are read from their file
// in bounded pieces at each request, unless the page cannot decode them or they are
// very large (then a rendition is held in memory, eight at most); remote
// images of a post are fetched once and held in memory, within a budget,
// until the input changes or some time after the post viewer closed. The
// server starts at the first registration, never at load, and then listens
// until the object goes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/core/json.h"
#include "app/previews/remote_image_fetch.h"
#include "platform/loopback_http.h"
#include "platform/reserved_port.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace vesk {

inline constexpr std::size_t kImageViewerCacheMax = 8;
inline constexpr std::size_t kImageViewerRemoteMaxBytes = 268435456;  // 256 MiB
inline constexpr std::chrono::seconds kImageViewerRemoteKeep{600};

// 16 bytes of the system's secure random source in unpadded URL-safe Base64.
std::string image_viewer_token();

// Local files are sent in pieces of this size.
inline constexpr std::size_t kImageViewerReadPiece = std::size_t{256} * 1024;

struct ImageViewerEntry {
  // Local and served from the file: the path with its links resolved at
  // registration, and the file's identity then (a file put in its place
  // later is not served).
  std::optional<std::filesystem::path> path;
  std::string mime;
  std::shared_ptr<const std::string> data;  // held in memory; shared with the answers sending it
  bool remote = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class ImageViewerServer {
 public:
  explicit ImageViewerServer(RemoteImageFetchPolicy fetch_policy = {},
                             std::chrono::milliseconds remote_keep = kImageViewerRemoteKeep);
  ~ImageViewerServer();
  ImageViewerServer(const ImageViewerServer&) = delete;
  ImageViewerServer& operator=(const ImageViewerServer&) = delete;

  // {ok: true, url, converted} or {ok: false, error} ("File not found",
  // "Unsupported image format", "This image couldn't be decoded.").
  Json url_for(const std::string& file_path);
  // {ok: true, url} or {ok: false, error} ("Invalid image URL", the fetch's
  // errors, "This image couldn't be decoded.").
  Json url_for_remote(const std::string& url);
  // Forgets every local image; remote ones stay and the server listens on.
  void release();
  // The post viewer closed: the remote images go after the keep time
  // unless the viewer comes back first.
  void park_remote();
  // Forgets every remote image and cancels the keep timer; logs how many
  // were released and why. With a generation (the keep timer's), acts only
  // when no cancellation came after the timer was armed. Returns the count.
  int release_remote(const std::string& reason, std::optional<long long> generation = std::nullopt);

  // The server's port, 0 before the first registration.
  int port() const;
  // "http://127.0.0.1:<port>" the server listens on from its first
  // registration on: the port is held from this call (or that
  // registration), so the page's security policy can name it first.
  std::string origin();

  // Lets the tests fetch the images their loopback stand-ins serve.
  void set_fetch_policy_for_tests(const RemoteImageFetchPolicy& policy);
  // Whether every image counted against the bound of held ones is still
  // served: the tests of the viewer's locking check it between calls.
  bool held_images_all_served_for_tests() const;
  // Whether the keep timer is armed for the remote images held.
  bool remote_parked_for_tests() const;
  // Forgets every image and ends the listening server and the keep timer, as
  // before the first registration (which starts them again): a test of the
  // run's one viewer leaves no thread behind for the tests after it.
  void stop_for_tests();

 private:
  void answer(const httplib::Request& req, httplib::Response& res) const;
  std::string url_of_locked(const std::string& token);
  Json url_answer_locked(const std::string& token, bool held);
  void forget_locked(const std::string& token);
  void cancel_remote_timer_locked();
  std::size_t remote_bytes_locked() const;
  void keep_timer_loop();

  RemoteImageFetchPolicy fetch_policy_;
  std::chrono::milliseconds remote_keep_;
  mutable std::mutex mutex_;
  std::map<std::string, ImageViewerEntry> entries_;                    // token -> entry
  std::map<std::pair<std::string, std::string>, std::string> tokens_;  // registration key -> token
  std::deque<std::string> converted_;                                  // local tokens held in memory, oldest first
  std::deque<std::string> remote_;                                     // remote tokens, oldest fetch first
  long long remote_generation_ = 0;
  // The keep timer: one thread, armed with a deadline and a generation.
  std::optional<std::pair<std::chrono::steady_clock::time_point, long long>> remote_deadline_;
  std::condition_variable timer_wake_;
  bool stopping_ = false;
  std::thread timer_thread_;
  ReservedPort port_;
  std::unique_ptr<LoopbackHttpServer> http_;  // stopped first in the destructor
};

// The one image viewer of the run.
ImageViewerServer& image_viewer();

}  // namespace vesk
