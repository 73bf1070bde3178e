// A link turned into one file encoded with the user's settings: the source
// is fetched with yt-dlp (0-40 % of the bar), then encoded by ffmpeg
// (40-100 %). Both steps work in a staging folder inside the download
// folder (media_staging.h): the job's files are the encode's outputs, moved
// out under free names once it succeeded and named to the page as the job's
// files; everything else goes with the staging folder, whatever the ending.
// An output still named "video" gets the link's title, which yt-dlp writes
// into a private title file during the fetch.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/core/file_bytes.h"
#include "app/core/json_values.h"
#include "app/core/private_temp.h"
#include "app/core/unicode_text.h"
#include "app/jobs/engine/ffmpeg_run.h"
#include "app/jobs/engine/job_files.h"
#include "app/jobs/pipelines/download_pipelines.h"
#include "app/jobs/pipelines/media_staging.h"
#include "app/jobs/pipelines/pipeline_commands.h"
#include "app/sites/command_tokenizers.h"
#include "app/sites/edit_safe.h"
#include "app/sites/fallback_retitle.h"

namespace vesk::jobs {

namespace fs = std::filesystem;

namespace {

// The file yt-dlp writes the link's title into: "vesk_title_<pid>_<n>.txt",
// made empty and owner-only in a private folder of its own, gone (with the
// folder) when the pipeline returns.
class TitleFile {
 public:
  TitleFile() : dir_("vesk_title_") {
    static std::atomic<unsigned long> calls{0};
    path_ = dir_.write_file("vesk_title_" + std::to_string(::getpid()) + "_" + std::to_string(++calls) + ".txt", "");
  }
  const fs::path& path() const { return path_; }

  // The first line of the trimmed text, then the file is deleted; "" when
  // it is missing, empty, unreadable or cannot be deleted.
  std::string take_title() const {
    std::optional<std::string> bytes = read_file_bytes(path_);
    std::error_code ec;
    if (!bytes || !fs::remove(path_, ec) || ec) return "";
    std::vector<std::string> lines = split_lines_unicode(trim_unicode(utf8_with_replacement(*bytes)));
    return lines.empty() ? "" : lines.front();
  }

 private:
  PrivateTempDir dir_;
  fs::path path_;
};

}  // namespace

Json DownloadPipelines::media_link_pipeline(const std::string& command, const std::optional<std::string>& cookies_txt) {
  MarkerSplit cut = split_at_first(command, kMediaLinkMarker);
  std::string ytdlp_cmd = trim_unicode(cut.before);
  EditSafeSplit encode = split_edit_safe_marker(trim_unicode(cut.after));
  std::string ffmpeg_cmd = encode.command;

  // The pieces of the job are made in a staging folder beside the outputs.
  std::optional<std::string> source_text = quoted_output_path(ytdlp_cmd);
  std::optional<MediaStaging> staging;
  if (source_text) {
    try {
      staging.emplace(*source_text);
    } catch (const std::exception& e) {
      jobs_.js_append_log("[Media Pipeline] ERROR: the download folder cannot take files: " + std::string(e.what()));
      jobs_.js_pipeline_failed();
      return Json{{"ok", false}, {"error", "Download failed"}};
    }
  }

  jobs_.js_append_log("[Media Pipeline] Phase 1: Downloading source...");
  YtdlpRunRequest run = phase_one_request(staging ? staging->staged(ytdlp_cmd) : ytdlp_cmd, {0, 40}, cookies_txt);
  std::optional<TitleFile> title_file;
  if (is_fallback_output(ffmpeg_cmd)) {
    title_file.emplace();
    run.own_options = {"--print-to-file", "title", title_file->path().string()};
  }
  Fetch f = fetch(run);
  if (!f.started) return refused_fetch(f.launch);
  if (f.cancelled || !jobs_.job_in_progress()) return cancelled_result();
  if (f.code != 0) {
    jobs_.js_append_log("[Media Pipeline] Download failed with code " + std::to_string(f.code));
    jobs_.js_pipeline_failed();
    return Json{{"ok", false}, {"error", "Download failed"}};
  }
  if (ffmpeg_cmd.empty()) {
    jobs_.js_append_log("[Media Pipeline] Missing Phase 2 (encode) command");
    jobs_.js_pipeline_failed();
    return Json{{"ok", false}, {"error", "Missing Phase 2 command"}};
  }
  if (staging) staging->note_pieces();

  std::optional<std::string> temp_video_path;
  if (staging) temp_video_path = staging->source().string();
  else if (source_text) temp_video_path = *source_text;
  jobs_.js_append_log("[Media Pipeline] Phase 2: Encoding with your settings...");
  std::string ffmpeg_args = strip_leading_binary_token(ffmpeg_cmd, "ffmpeg");
  // Free names are looked for in the download folder, before the staging.
  if (title_file) ffmpeg_args = retitle_fallback_output(ffmpeg_args, title_file->take_title());
  if (staging) ffmpeg_args = staging->staged(ffmpeg_args);
  if (encode.edit_safe && temp_video_path) {
    Json info = phases_.get_local_file_info(*temp_video_path);
    if (!info.is_object()) info = Json::object();
    ffmpeg_args = edit_safe_ffmpeg_args(ffmpeg_args, json_as_text(json_member(info, "vcodec")),
                                        json_as_text(json_member(info, "acodec")), encode.encoder);
  }
  // A cancel between the phases has already ended the job.
  if (!jobs_.job_in_progress()) return cancelled_result();

  FfmpegRunRequest encode_run;
  encode_run.args = ffmpeg_args;
  encode_run.progress_range = {40, 100};
  encode_run.cleanup_input_path = temp_video_path;
  if (!staging) {
    run_ffmpeg(jobs_, encode_run);  // its end is the job's completion
    return Json{{"ok", true}};
  }
  // The encode's outputs are moved out of the staging folder before the job ends.
  encode_run.signal_completion = false;
  encode_run.announce_outputs = false;
  if (!json_truthy(json_member(run_ffmpeg(jobs_, encode_run), "ok"))) {
    end_job_left_open();
    return Json{{"ok", true}};
  }
  jobs_.wait_worker_done();
  RunOutcome encoded = jobs_.state().last_run;
  if (encoded.cancelled) return cancelled_result();
  int code = encoded.code;
  if (code == 0) code = announce_placed_outputs(*staging, ffmpeg_args);
  jobs_.js_download_finished_unless_cancelled(code);
  return Json{{"ok", true}};
}

int DownloadPipelines::announce_placed_outputs(MediaStaging& staging, const std::string& staged_args) {
  try {
    std::vector<std::string> outputs = ffmpeg_output_paths(parse_args_posix(staged_args));
    auto in_staging = [&](const std::string& path) {
      return fs::path(path).parent_path().filename() == staging.source().parent_path().filename();
    };
    auto main = std::find_if(outputs.begin(), outputs.end(), in_staging);
    std::vector<fs::path> placed;
    if (main != outputs.end()) placed = staging.place_outputs(*main);
    // Outputs the user's command writes elsewhere were written in place.
    for (const std::string& path : outputs) {
      std::error_code ec;
      if (!in_staging(path) && fs::is_regular_file(path, ec)) placed.emplace_back(path);
    }
    for (const fs::path& path : placed) jobs_.call_react_callback("onOutputDetected", {path.string()});
    return 0;
  } catch (const std::exception& e) {
    jobs_.js_append_log("[Media Pipeline] ERROR: the encoded file could not be put in the download folder: " +
                        std::string(e.what()));
    return -1;
  }
}

}  // namespace vesk::jobs
