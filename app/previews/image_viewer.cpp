#include "app/previews/image_viewer.h"

#include "app/core/logger.h"

namespace vesk {

int ImageViewerServer::release_remote(const std::string& reason, std::optional<long long> /*generation*/) {
  int released;
  {
    std::lock_guard lock(mutex_);
    released = remote_count_;
    remote_count_ = 0;
  }
  app_log().info("[Viewer] " + std::to_string(released) + " remote preview(s) released (" + reason + ")");
  return released;
}

ImageViewerServer& image_viewer() {
  static auto* viewer = new ImageViewerServer();  // used by threads until the process ends
  return *viewer;
}

}  // namespace vesk
