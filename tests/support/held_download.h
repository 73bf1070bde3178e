#pragma once
// A file served on loopback that stops at a given share of its bytes until
// the test lets the rest go: a download that stays under way for as long as
// the test needs it (paused, cancelled, closed on), whatever the machine's load.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/loopback_server.h"

namespace vesk::test {

class HeldDownload {
 public:
  // Serves `bytes` at /held/<name> and holds back what follows the first
  // `percent` of them.
  HeldDownload(std::string bytes, size_t percent, const std::string& name = "clip.mp4")
      : bytes_(std::move(bytes)), path_("/held/" + name) {
    const size_t head = bytes_.size() * percent / 100;
    // yt-dlp reads in blocks and shows a block once it is whole, so a stalled
    // connection would give it the bytes up to the hold only at its socket
    // timeout. The first answer ends there instead; yt-dlp resumes with a
    // range request, which is held until the test lets it go.
    server_.server().Get(path_, [this, head](const httplib::Request& req, httplib::Response& res) {
      const bool resumed = req.has_header("Range");
      res.set_content_provider(bytes_.size(), "video/mp4",
                               [this, head, resumed](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == head) {
                                   if (!resumed) return false;
                                   std::unique_lock lock(mutex_);
                                   released_cv_.wait_for(lock, std::chrono::minutes(2), [this] { return released_; });
                                 }
                                 size_t end = std::min(offset + 16384, offset < head ? head : bytes_.size());
                                 return sink.write(bytes_.data() + offset, end - offset);
                               });
    });
    server_.start();
  }
  ~HeldDownload() {
    release();
    server_.stop();
  }
  HeldDownload(const HeldDownload&) = delete;
  HeldDownload& operator=(const HeldDownload&) = delete;

  std::string url() const { return server_.url(path_); }
  // Lets the rest of the file go.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  const std::string bytes_;
  const std::string path_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;  // guarded by mutex_
  LoopbackServer server_;
};

}  // namespace vesk::test
