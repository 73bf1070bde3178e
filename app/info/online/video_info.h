#pragma once
// Online media information: a pasted link resolved with yt-dlp into the
// record the page shows, one link at a time (get_video_info) or many links
// in one watched yt-dlp run (start_video_info_batch), every resolution under
// way cancelled at once (cancel_video_info), and remote thumbnails fetched
// with the site's session cookies (fetch_remote_thumbnail).
//
// One object per command object holds the state these share: the running
// processes with the cancel generation, the limits, and the neighbours it
// calls. Identical metadata tries share one process and a kept result
// through the command object's coalesced runs.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/core/page_channel.h"
#include "app/info/online/video_info_neighbours.h"
#include "app/info/online/video_info_processes.h"
#include "app/info/online/video_info_run.h"
#include "app/info/online/video_info_summary.h"
#include "app/sites/run_memo.h"
#include "app/tools/public_address.h"

namespace vesk {

struct VideoInfoLimits {
  InfoRunLimits run;  // one try of a single link: 30 s, then the tree is killed
  // A batch run is killed after per_link x links + base (55 s for one link).
  std::chrono::milliseconds watchdog_per_link = std::chrono::seconds(25);
  std::chrono::milliseconds watchdog_base = std::chrono::seconds(30);
  // How long a batch run waits for its standard-error reader at the end.
  std::chrono::milliseconds reader_wait = std::chrono::seconds(5);
};

class VideoInfo {
 public:
  VideoInfo(const PageEvents& page, CoalescedRuns& runs, VideoInfoNeighbours neighbours = {});
  // Cancels what still runs and waits (boundedly) for the batch workers.
  ~VideoInfo();
  VideoInfo(const VideoInfo&) = delete;
  VideoInfo& operator=(const VideoInfo&) = delete;

  // ---- page commands ----
  Json get_video_info(const Json& url, const Json& skip_cookies, const Json& playlist_item_index,
                      const Json& cookies_txt);
  Json start_video_info_batch(const Json& batch_id, const Json& targets, const Json& skip_cookies);
  Json cancel_video_info() { return processes.cancel(); }
  Json fetch_remote_thumbnail(const Json& image_url, const Json& page_url) const;

  Json summarize_video_info_output(const std::string& url, const std::optional<std::string>& output,
                                   const SummaryOptions& options = {}) const {
    return vesk::summarize_video_info_output(url, output, options, neighbours);
  }

  // ---- state and settings ----
  InfoProcesses processes;  // `info_procs_` and `info_cancel_gen_`
  VideoInfoNeighbours neighbours;
  VideoInfoLimits limits;
  // The yt-dlp to run; the start-up's ytdlp_path unless a test sets another.
  std::function<std::filesystem::path()> ytdlp_path;
  // Where remote thumbnails may be fetched from: public addresses only,
  // unless a test serving them on loopback says otherwise.
  AddressCheck thumbnail_addresses;

  // Batches whose worker has not ended yet.
  size_t running_batches() const;

 private:
  friend class VideoInfoBatch;
  friend class LinkInfoCall;
  void batch_started();
  void batch_ended();

  const PageEvents& page_;
  CoalescedRuns& runs_;
  mutable std::mutex batches_mutex_;
  std::condition_variable batches_done_;
  size_t batches_ = 0;
};

}  // namespace vesk
