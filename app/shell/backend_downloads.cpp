// The download pipelines' page commands: the download command, the two run
// builders and the playlist listing; the frame-video release and the local
// file record that the pipelines use.
#include <stdexcept>

#include "app/core/json_values.h"
#include "app/info/local_file_info.h"
#include "app/jobs/ffmpeg_run.h"
#include "app/jobs/playlist_urls.h"
#include "app/jobs/ytdlp_run.h"
#include "app/previews/frame_videos.h"
#include "app/shell/backend.h"

namespace vesk {

namespace {

std::string required_text(const Json& value, const char* name) {
  if (!value.is_string()) throw std::invalid_argument(std::string(name) + " must be a text");
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const Json& value, const char* name) {
  if (value.is_null()) return std::nullopt;
  return required_text(value, name);
}

std::optional<int> optional_count(const Json& value, const char* name) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) throw std::invalid_argument(std::string(name) + " must be a number");
  return static_cast<int>(value.get<double>());
}

jobs::ProgressRange progress_range(const Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
    throw std::invalid_argument("progress_range must be a pair of numbers");
  return {value[0].get<double>(), value[1].get<double>()};
}

// The previews' frame-video registry and folder, as the frame pipeline uses them.
jobs::FrameVideoStore frame_video_store() {
  return {vesk::is_frame_video_key,    vesk::frame_video_entry,     vesk::store_frame_video_entry,
          vesk::_dossier_videos_frames, vesk::_fichiers_video_frames, vesk::release_frame_video};
}

}  // namespace

jobs::PipelinePhases Backend::_download_phases() {
  auto range = [](jobs::ProgressRange r) { return Json::array({r.first, r.second}); };
  return {
      [this, range](const Json& params, jobs::ProgressRange r) { return run_gif_conversion(params, range(r)); },
      [this, range](const Json& params, jobs::ProgressRange r) { return run_image_conversion(params, range(r)); },
      [this](const std::string& path) { return get_local_file_info(path); },
      frame_video_store(),
  };
}

Json Backend::start_download(const Json& command, const Json& cookies_txt, const Json& gallery_dl_range,
                             const Json& confirmed_image_gallery, const Json& gallery_expected_count,
                             const Json& gallery_images_only) {
  jobs::StartDownloadRequest r;
  r.command = required_text(command, "command");
  r.cookies_txt = optional_text(cookies_txt, "cookies_txt");
  r.gallery_dl_range = optional_text(gallery_dl_range, "gallery_dl_range");
  r.confirmed_image_gallery = json_truthy(confirmed_image_gallery);
  r.gallery_expected_count = optional_count(gallery_expected_count, "gallery_expected_count");
  r.gallery_images_only = json_truthy(gallery_images_only);
  return downloads.start_download(r);
}

Json Backend::run_ytdlp(const Json& args, const Json& signal_completion, const Json& range, const Json& cookies_txt,
                        const Json& gallery_dl_range, const Json& confirmed_image_gallery,
                        const Json& gallery_expected_count, const Json& gallery_images_only,
                        const Json& gallery_convert_to_temp, const Json& gallery_title) {
  jobs::YtdlpRunRequest r;
  r.args = required_text(args, "args");
  r.signal_completion = json_truthy(signal_completion);
  r.progress_range = progress_range(range);
  r.cookies_txt = optional_text(cookies_txt, "cookies_txt");
  r.gallery_dl_range = optional_text(gallery_dl_range, "gallery_dl_range");
  r.confirmed_image_gallery = json_truthy(confirmed_image_gallery);
  r.gallery_expected_count = optional_count(gallery_expected_count, "gallery_expected_count");
  r.gallery_images_only = json_truthy(gallery_images_only);
  r.gallery_convert_to_temp = json_truthy(gallery_convert_to_temp);
  r.gallery_title = optional_text(gallery_title, "gallery_title");
  return jobs::run_ytdlp(jobs, r);
}

Json Backend::run_ffmpeg(const Json& args, const Json& signal_completion, const Json& range,
                         const Json& cleanup_input_path) {
  jobs::FfmpegRunRequest r;
  r.args = required_text(args, "args");
  r.signal_completion = json_truthy(signal_completion);
  r.progress_range = progress_range(range);
  r.cleanup_input_path = optional_text(cleanup_input_path, "cleanup_input_path");
  return jobs::run_ffmpeg(jobs, r);
}

Json Backend::get_playlist_urls(const Json& playlist_url) {
  if (!playlist_url.is_string())
    return Json{{"ok", false}, {"error", "Invalid playlist link"}, {"urls", Json::array()}, {"entries", Json::array()}};
  return jobs::get_playlist_urls(playlist_url.get<std::string>());
}

Json Backend::release_frame_video(const Json& cle) { return vesk::release_frame_video(cle); }

Json Backend::get_local_file_info(const Json& file_path) {
  if (!file_path.is_string()) return Json{{"ok", false}, {"error", "File not found"}, {"title", ""}, {"thumbnail", ""},
                                          {"duration", 0.0}, {"specs", Json::array()}};
  return vesk::get_local_file_info(file_path.get<std::string>());
}

}  // namespace vesk
