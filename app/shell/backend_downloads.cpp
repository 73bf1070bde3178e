// The download pipelines' page commands: the download command, the two run
// builders and the playlist listing; the frame-video release and the local
// file record that the pipelines use.
#include <chrono>
#include <stdexcept>

#include "app/info/local/local_file_info.h"
#include "app/info/local/thumbnails.h"
#include "app/jobs/engine/ffmpeg_run.h"
#include "app/jobs/pipelines/playlist_urls.h"
#include "app/jobs/pipelines/ytdlp_run.h"
#include "app/previews/frame_videos.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace {

// Read loosely as before the table: null for none, any number cut to whole.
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

Json start_download(Backend& b, const CommandArgs& a) {
  jobs::StartDownloadRequest r;
  r.command = a.text("command");
  r.cookies_txt = a.optional_text("cookies_txt");
  r.gallery_dl_range = a.optional_text("gallery_dl_range");
  r.confirmed_image_gallery = a.truthy("confirmed_image_gallery");
  r.gallery_expected_count = optional_count(a.any("gallery_expected_count"), "gallery_expected_count");
  r.gallery_images_only = a.truthy("gallery_images_only");
  return b.downloads.start_download(r);
}

Json run_ytdlp(Backend& b, const CommandArgs& a) {
  jobs::YtdlpRunRequest r;
  r.args = a.text("args");
  r.signal_completion = a.truthy("signal_completion");
  r.progress_range = progress_range(a.any("progress_range"));
  r.cookies_txt = a.optional_text("cookies_txt");
  r.gallery_dl_range = a.optional_text("gallery_dl_range");
  r.confirmed_image_gallery = a.truthy("confirmed_image_gallery");
  r.gallery_expected_count = optional_count(a.any("gallery_expected_count"), "gallery_expected_count");
  r.gallery_images_only = a.truthy("gallery_images_only");
  r.gallery_convert_to_temp = a.truthy("gallery_convert_to_temp");
  r.gallery_title = a.optional_text("gallery_title");
  return jobs::run_ytdlp(b.jobs, r);
}

Json run_ffmpeg(Backend& b, const CommandArgs& a) {
  jobs::FfmpegRunRequest r;
  r.args = a.text("args");
  r.signal_completion = a.truthy("signal_completion");
  r.progress_range = progress_range(a.any("progress_range"));
  r.cleanup_input_path = a.optional_text("cleanup_input_path");
  return jobs::run_ffmpeg(b.jobs, r);
}

Json playlist_urls(const Json& playlist_url) {
  if (!playlist_url.is_string())
    return Json{{"ok", false}, {"error", "Invalid playlist link"}, {"urls", Json::array()}, {"entries", Json::array()}};
  return jobs::get_playlist_urls(playlist_url.get<std::string>());
}

// The card's facts of a local file; a thumbnail that ffmpeg refuses for the
// source's colour tags is made again with their repair.
Json local_file_info_of(const std::string& path) {
  ThumbnailOptions thumbnails;
  thumbnails.colour_fix = source_colour_tags_repair(std::chrono::seconds(kLocalInfoProbeTimeoutS));
  return get_local_file_info(path, {}, thumbnails);
}

Json local_file_info(const Json& file_path) {
  if (!file_path.is_string())
    return Json{{"ok", false},     {"error", "File not found"}, {"title", ""},
                {"thumbnail", ""}, {"duration", 0.0},           {"specs", Json::array()}};
  return local_file_info_of(file_path.get<std::string>());
}

// The previews' frame-video registry and folder, as the frame pipeline uses them.
jobs::FrameVideoStore frame_video_store() {
  return {vesk::is_frame_video_key,  vesk::frame_video_entry, vesk::store_frame_video_entry,
          vesk::frame_videos_folder, vesk::frame_video_files, vesk::release_frame_video};
}

}  // namespace

// The conversions run inside the pipeline's job; the image phase takes the
// temporary folder only the pipeline names.
jobs::PipelinePhases Backend::download_phases() {
  return {
      [this](const Json& params, jobs::ProgressRange r) { return run_gif_phase(*this, params, r); },
      [this](const Json& params, jobs::ProgressRange r, const std::optional<std::string>& cleanup_temp_dir) {
        return run_image_phase(*this, params, r, cleanup_temp_dir);
      },
      [](const std::string& path) { return local_file_info_of(path); },
      frame_video_store(),
  };
}

void add_download_commands(CommandRegistry& registry) {
  using enum ParamType;
  // Flags are read loosely (any value, by its truth), as the page sends them;
  // the range and the expected count keep their own checks.
  registry.add({"run_ffmpeg",
                {{"args", Text},
                 {"signal_completion", Any, true},
                 {"progress_range", Any, Json::array({0, 100})},
                 {"cleanup_input_path", OptionalText, nullptr}},
                run_ffmpeg});
  registry.add({"run_ytdlp",
                {{"args", Text},
                 {"signal_completion", Any, true},
                 {"progress_range", Any, Json::array({0, 100})},
                 {"cookies_txt", OptionalText, nullptr},
                 {"gallery_dl_range", OptionalText, nullptr},
                 {"confirmed_image_gallery", Any, false},
                 {"gallery_expected_count", Any, nullptr},
                 {"gallery_images_only", Any, false},
                 {"gallery_convert_to_temp", Any, false},
                 {"gallery_title", OptionalText, nullptr}},
                run_ytdlp});
  registry.add({"start_download",
                {{"command", Text},
                 {"cookies_txt", OptionalText, nullptr},
                 {"gallery_dl_range", OptionalText, nullptr},
                 {"confirmed_image_gallery", Any, false},
                 {"gallery_expected_count", Any, nullptr},
                 {"gallery_images_only", Any, false}},
                start_download});
  // A link or path that is not a text is answered in the command's own form.
  registry.add({"get_playlist_urls", {{"playlist_url", Any}}, [](Backend&, const CommandArgs& a) {
                  return playlist_urls(a.any("playlist_url"));
                }});
  registry.add({"get_local_file_info", {{"file_path", Any}}, [](Backend&, const CommandArgs& a) {
                  return local_file_info(a.any("file_path"));
                }});
  registry.add({"release_frame_video", {{"cle", Any}}, [](Backend&, const CommandArgs& a) {
                  return release_frame_video(a.any("cle"));
                }});
}

}  // namespace vesk
