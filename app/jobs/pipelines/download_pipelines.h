#pragma once
// The page's download command: its command text becomes one job, a plain
// yt-dlp or ffmpeg run, or a pipeline of one or two phases (a local GIF or
// image conversion; a fetch with yt-dlp, then a GIF conversion, an encode with
// the user's settings, a frame export or an image conversion). A pipeline
// runs on the page call's thread, waits for its fetch, splits the progress
// bar between its phases and ends with exactly one completion event: its own
// failure event, the second phase's, or the cancel command's.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "app/jobs/engine/job_engine.h"
#include "app/jobs/pipelines/ytdlp_run.h"

namespace vesk::jobs {

class MediaStaging;
using ProgressRange = std::pair<double, double>;

// The registry and private folder of the videos that the frame jobs of a
// link share: one download per frame-video key, kept by the previews (which
// also answer the page's release command).
struct FrameVideoStore {
  std::function<bool(std::string_view key)> is_key;
  std::function<std::optional<Json>(std::string_view key)> entry;
  std::function<void(std::string_view key, Json entry)> store_entry;
  std::function<std::filesystem::path()> folder;
  std::function<std::vector<std::filesystem::path>(std::string_view key)> files;
  std::function<Json(const Json& key)> release;
};

// The conversions and the probe that the second phases call, by their names
// on the command object (other features build them; until then they answer
// that they are not available, and the pipeline ends its job itself), and
// the frame videos of the link frame pipeline.
struct PipelinePhases {
  std::function<Json(const Json& gif_params, ProgressRange range)> run_gif_conversion;
  // `cleanup_temp_dir`: the folder of fetched sources that the pipeline
  // made, removed by the conversion; never read from the record's pairs.
  std::function<Json(const Json& image_params, ProgressRange range, const std::optional<std::string>& cleanup_temp_dir)>
      run_image_conversion;
  std::function<Json(const std::string& path)> get_local_file_info;
  FrameVideoStore frame_videos;
};

struct StartDownloadRequest {
  std::string command;
  std::optional<std::string> cookies_txt;
  std::optional<std::string> gallery_dl_range;
  bool confirmed_image_gallery = false;
  std::optional<int> gallery_expected_count;
  bool gallery_images_only = false;
};

class DownloadPipelines {
 public:
  DownloadPipelines(JobEngine& jobs, PipelinePhases phases) : jobs_(jobs), phases_(std::move(phases)) {}

  // {"ok": true} once a plain run is handed over or a pipeline is done;
  // {"ok": false, "error"[, "cancelled": true]} from a pipeline; an error
  // raised on the way gives {"ok": false, "error": <its text>} with the
  // job-log line "ERROR starting download: ..." and no completion event.
  Json start_download(const StartDownloadRequest& request);

  // One frame of a linked video as an image: the video is downloaded once
  // per share key into the frame-videos folder, then the frame is exported.
  Json pipeline_frames_url(const std::string& command, const std::optional<std::string>& cookies_txt);

 private:
  // A fetch phase run to its end.
  struct Fetch {
    bool started = false;  // false: the launcher refused it (no worker ran)
    int code = -1;
    bool cancelled = false;
    Json launch;  // the launcher's answer
  };
  Fetch fetch(const YtdlpRunRequest& request);
  // The yt-dlp run of a pipeline's first phase: `ytdlp_command` without its
  // program name, its own share of the progress bar, and no completion of
  // its own (the pipeline sends the one completion at its end).
  static YtdlpRunRequest phase_one_request(const std::string& ytdlp_command, std::pair<double, double> progress_range,
                                           const std::optional<std::string>& cookies_txt);
  // The failure completion of a pipeline whose fetch the launcher refused.
  Json refused_fetch(const Json& launch);
  // After a conversion phase: ends a job that the conversion left open (it
  // is not available, or returned without its completion).
  void end_job_left_open();
  static Json cancelled_result();
  // The first phase of a frame job: the video of share key `key` fetched with
  // the yt-dlp command `download` and stored as the key's entry {"path",
  // "title"}; without an entry, `failure` is the pipeline's answer.
  struct FrameVideo {
    std::optional<Json> entry;
    Json failure;
  };
  FrameVideo download_frame_video(const std::string& key, const std::string& download,
                                  const std::optional<std::string>& cookies_txt);

  Json local_gif_job(const std::string& command);
  Json local_image_job(const std::string& command);
  Json gif_link_pipeline(const std::string& command, const std::optional<std::string>& cookies_txt);
  Json media_link_pipeline(const std::string& command, const std::optional<std::string>& cookies_txt);
  // After an encode into `staging` succeeded (its arguments `staged_args`):
  // its outputs moved into place and named to the page; the job's code.
  int announce_placed_outputs(MediaStaging& staging, const std::string& staged_args);
  Json image_link_pipeline(const StartDownloadRequest& request);

  JobEngine& jobs_;
  PipelinePhases phases_;
};

}  // namespace vesk::jobs
