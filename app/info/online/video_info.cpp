/*
 * Sets up the object and counts its batch workers, so that destruction can cancel running
 * processes and wait up to ten seconds for the count to reach zero.
 */
#include "app/info/online/video_info.h"

#include "app/info/online/video_info_thumbnail.h"
#include "app/tools/binaries.h"

namespace vesk {

VideoInfo::VideoInfo(const PageEvents& page, CoalescedRuns& runs, VideoInfoNeighbours neighbours)
    : neighbours(std::move(neighbours)), ytdlp_path([] { return tool_paths().ytdlp_path; }), page_(page), runs_(runs) {}

VideoInfo::~VideoInfo() {
  std::unique_lock lock(batches_mutex_);
  if (batches_ == 0) return;
  // Released during the cancel so that workers finishing meanwhile can enter batch_ended.
  lock.unlock();
  processes.cancel();
  lock.lock();
  batches_done_.wait_for(lock, std::chrono::seconds(10), [this] { return batches_ == 0; });
}

Json VideoInfo::fetch_remote_thumbnail(const Json& image_url, const Json& page_url) const {
  return vesk::fetch_remote_thumbnail(image_url, page_url, neighbours, thumbnail_addresses);
}

size_t VideoInfo::running_batches() const {
  std::lock_guard lock(batches_mutex_);
  return batches_;
}

void VideoInfo::batch_started() {
  std::lock_guard lock(batches_mutex_);
  ++batches_;
}

void VideoInfo::batch_ended() {
  std::lock_guard lock(batches_mutex_);
  // Notifying under the lock keeps the waiting destructor from destroying the condition variable
  // mid-call.
  if (--batches_ == 0) batches_done_.notify_all();
}

}  // namespace vesk
