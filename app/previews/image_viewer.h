#pragma once
// The image viewer: the loopback server that shows image previews to the
// page. Its server starts at the first use, never at load.
#include <mutex>
#include <optional>
#include <string>

namespace vesk {

class ImageViewerServer {
 public:
  ImageViewerServer() = default;
  ImageViewerServer(const ImageViewerServer&) = delete;
  ImageViewerServer& operator=(const ImageViewerServer&) = delete;

  // Forgets every remote image preview kept and cancels the release timer;
  // logs how many were released and why. Returns that count.
  int release_remote(const std::string& reason, std::optional<long long> generation = std::nullopt);

 private:
  std::mutex mutex_;
  int remote_count_ = 0;
};

// The one image viewer of the run.
ImageViewerServer& image_viewer();

}  // namespace vesk
