// Still images from a link. The images of a post are fetched into a
// temporary folder through the gallery path of the job engine (0-50 % of the
// bar), then converted into the page's folder (50-100 %). One frame of a
// linked video is exported from a download shared by the frame jobs of that
// post (0-80 %, then 80-100 %; the whole bar when the download is reused).
#include <filesystem>

#include "app/core/json_values.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/jobs/engine/gallery_fallback.h"
#include "app/jobs/pipelines/download_pipelines.h"
#include "app/jobs/pipelines/pipeline_commands.h"
#include "app/sites/command_tokenizers.h"
#include "app/sites/fallback_retitle.h"
#include "app/sites/url_split.h"

namespace vesk::jobs {

namespace fs = std::filesystem;

Json DownloadPipelines::image_link_pipeline(const StartDownloadRequest& r) {
  MarkerSplit cut = split_at_first(r.command, kImageLinkMarker);
  std::string fetch_command = trim_unicode(cut.before);
  Json image_params = read_pipeline_pairs(cut.after);

  std::optional<std::string> output = quoted_output_path(fetch_command);
  if (!output) {
    jobs_.js_append_log("[Image Pipeline] Missing -o in Phase 1 command");
    jobs_.js_pipeline_failed();
    return Json{{"ok", false}, {"error", "Missing output path"}};
  }
  std::string output_dir = folder_part(*output);
  std::string title = percent_decode(pair_value(image_params, "gallery_title"));

  jobs_.js_append_log("[Image Pipeline] Phase 1: Downloading original image(s)...");
  YtdlpRunRequest run = phase_one_request(fetch_command, {0, 50}, r.cookies_txt);
  run.gallery_dl_range = r.gallery_dl_range;
  run.confirmed_image_gallery = true;  // whatever the page said: this link is an image post
  run.gallery_expected_count = r.gallery_expected_count;
  run.gallery_images_only = r.gallery_images_only;
  run.gallery_convert_to_temp = true;
  if (!title.empty()) run.gallery_title = title;
  Fetch f = fetch(run);
  if (!f.started) return refused_fetch(f.launch);
  // Taken at once, so that no later job sees them.
  GalleryHandover fetched = jobs_.record().take_temp_gallery();
  const std::optional<PathList>& files = fetched.temp_files;
  const std::optional<std::string>& temp_dir = fetched.temp_dir;
  if (f.cancelled || !jobs_.job_in_progress()) {
    cleanup_temp_dir_silent(temp_dir);
    return cancelled_result();
  }
  if (f.code != 0 || !files || files->empty()) {
    jobs_.js_append_log("[Image Pipeline] Download failed with code " + std::to_string(f.code));
    cleanup_temp_dir_silent(temp_dir);
    jobs_.js_pipeline_failed();
    return Json{{"ok", false}, {"error", "Download failed"}};
  }

  jobs_.js_append_log("[Image Pipeline] Phase 2: Converting with your settings...");
  image_params["input_paths"] = *files;
  image_params["output_dir"] = output_dir;
  image_params.erase("cleanup_temp_dir");  // the fetched folder is named below, never by a pair
  phases_.run_image_conversion(image_params, {50, 100}, temp_dir);
  if (jobs_.job_in_progress()) {
    // No conversion ran: nothing else removes the fetched images.
    cleanup_temp_dir_silent(temp_dir);
    jobs_.js_pipeline_failed();
  }
  return Json{{"ok", true}};
}

namespace {

// The frame pipeline's own failure: its log line, the job's failed
// completion, and the result.
Json frames_failure(JobEngine& jobs, const char* message, const std::string& log) {
  jobs.js_append_log("[Frames] " + log);
  jobs.js_pipeline_failed();
  return Json{{"ok", false}, {"error", message}};
}

bool is_partial_download(const std::string& name) {
  return ends_with(name, ".part") || ends_with(name, ".ytdl") || ends_with(name, ".temp") ||
         name.find(".part-") != std::string::npos;
}

// Text that stands between double quotes of a command and reads back as itself.
std::string escape_for_quotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string only_name_characters(std::string_view text) {
  std::string out;
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out += c;
  return out;
}

// The value of `key` taken out of the pairs ("" when absent).
std::string take_pair(Json& params, const char* key) {
  std::string value = pair_value(params, key);
  params.erase(key);
  return value;
}

}  // namespace

DownloadPipelines::FrameVideo DownloadPipelines::download_frame_video(const std::string& key,
                                                                      const std::string& download,
                                                                      const std::optional<std::string>& cookies_txt) {
  jobs_.js_append_log("[Frames] Phase 1: downloading the video (best quality)...");
  Fetch f = fetch(phase_one_request(download, {0, 80}, cookies_txt));
  if (!f.started) return {std::nullopt, refused_fetch(f.launch)};
  std::vector<fs::path> files;
  for (const fs::path& p : phases_.frame_videos.files(key))
    if (!is_partial_download(p.filename().string())) files.push_back(p);
  if (f.cancelled || !jobs_.job_in_progress()) {
    phases_.frame_videos.release(key);  // what the run left goes too
    return {std::nullopt, cancelled_result()};
  }
  if (f.code != 0 || files.empty()) {
    phases_.frame_videos.release(key);
    phases_.frame_videos.store_entry(key, Json{{"error", "code " + std::to_string(f.code)}});
    return {std::nullopt,
            frames_failure(jobs_, "Download failed", "Video download failed with code " + std::to_string(f.code))};
  }
  const fs::path& path = files.front();
  std::string stem = path.stem().string();
  std::string title = stem.size() > key.size() + 1 ? stem.substr(key.size() + 1) : "";
  Json entry = Json{{"path", path.string()}, {"title", title}};
  phases_.frame_videos.store_entry(key, entry);
  return {std::move(entry), nullptr};
}

Json DownloadPipelines::pipeline_frames_url(const std::string& command, const std::optional<std::string>& cookies_txt) {
  MarkerSplit cut = split_at_first(command, kFramesLinkMarker);
  const std::string& ytdlp_cmd = cut.before;
  Json params = read_pipeline_pairs(cut.after);
  std::string key = pair_value(params, "share");
  if (!phases_.frame_videos.is_key(key))
    return frames_failure(jobs_, "Invalid frame job", "Invalid frame job (share key).");

  static const Regex output_option(R"re(-o\s+"([^"]+)")re");
  std::optional<RegexMatch> out = output_option.search(ytdlp_cmd);
  if (!out) return frames_failure(jobs_, "Missing output path", "Missing -o in the download command.");
  std::string output_folder = folder_part(out->view(1));

  std::optional<Json> entry = phases_.frame_videos.entry(key);
  if (entry && !json_as_text(json_member(*entry, "error")).empty())
    return frames_failure(jobs_, "Video download failed",
                          "The download of this video already failed for another frame - not retrying.");
  std::error_code ec;
  if (entry && !fs::is_regular_file(json_as_text(json_member(*entry, "path")), ec)) entry.reset();

  double start_percent = 0;
  if (!entry) {
    fs::path folder = phases_.frame_videos.folder();
    std::string output_template = (folder / (key + "_%(playlist_title,title).100s.%(ext)s")).string();
    std::string download =
        ytdlp_cmd.substr(0, out->start(1)) + escape_for_quotes(output_template) + ytdlp_cmd.substr(out->end(1));
    FrameVideo video = download_frame_video(key, download, cookies_txt);
    if (!video.entry) return video.failure;
    entry = std::move(video.entry);
    start_percent = 80;
  } else {
    if (!jobs_.try_begin_job()) return JobEngine::busy_refusal();  // no fetch ran: the conversion is the whole job
    jobs_.js_append_log("[Frames] Reusing the video already downloaded for this post.");
  }

  std::string title = utf8_prefix(percent_decode(take_pair(params, "title")), 100);
  std::string file_title = clean_output_title(!title.empty() ? title : json_as_text(json_member(*entry, "title")));
  if (file_title.empty()) file_title = "video";
  std::string suffix = only_name_characters(take_pair(params, "suffix"));
  params.erase("frame");

  jobs_.js_append_log("[Frames] Phase 2: extracting the frame...");
  params["input_paths"] = Json::array({json_member(*entry, "path")});
  params["output_dir"] = output_folder;
  params["output_stem"] = file_title + suffix;
  Json result = phases_.run_image_conversion(params, {start_percent, 100}, std::nullopt);
  end_job_left_open();
  if (result.is_object() && !result.empty() && json_truthy(json_member(result, "ok"))) return Json{{"ok", true}};
  std::string error = json_as_text(json_member(result, "error"));
  return Json{{"ok", false}, {"error", error.empty() ? "Image conversion failed" : error}};
}

}  // namespace vesk::jobs
