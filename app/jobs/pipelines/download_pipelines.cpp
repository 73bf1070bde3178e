// The download command's dispatch, the local conversion jobs and what the
// two-phase pipelines share.
#include "app/jobs/pipelines/download_pipelines.h"

#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/jobs/engine/ffmpeg_run.h"
#include "app/jobs/pipelines/pipeline_commands.h"
#include "app/sites/command_tokenizers.h"

namespace vesk::jobs {

Json DownloadPipelines::start_download(const StartDownloadRequest& r) {
  jobs_.log_job_start(r.command);
  try {
    switch (command_form(r.command)) {
      case CommandForm::GifLocal: return local_gif_job(r.command);
      case CommandForm::ImageLocal: return local_image_job(r.command);
      case CommandForm::GifLink: return gif_link_pipeline(r.command, r.cookies_txt);
      case CommandForm::MediaLink: return media_link_pipeline(r.command, r.cookies_txt);
      case CommandForm::FramesLink: return pipeline_frames_url(r.command, r.cookies_txt);
      case CommandForm::ImageLink: return image_link_pipeline(r);
      case CommandForm::Ytdlp: {
        YtdlpRunRequest run;
        run.args = strip_leading_binary_token(r.command, "yt-dlp");
        run.cookies_txt = r.cookies_txt;
        run.gallery_dl_range = r.gallery_dl_range;
        run.confirmed_image_gallery = r.confirmed_image_gallery;
        run.gallery_expected_count = r.gallery_expected_count;
        run.gallery_images_only = r.gallery_images_only;
        run_ytdlp(jobs_, run);  // a refusal reaches the page as the job's completion
        return Json{{"ok", true}};
      }
      case CommandForm::Ffmpeg: {
        FfmpegRunRequest run;
        run.args = strip_leading_binary_token(r.command, "ffmpeg");
        run_ffmpeg(jobs_, run);
        return Json{{"ok", true}};
      }
    }
    return Json{{"ok", true}};
  } catch (const std::exception& e) {
    app_log().error(std::string("start_download failed: ") + e.what());
    jobs_.js_append_log(std::string("ERROR starting download: ") + e.what());
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

DownloadPipelines::Fetch DownloadPipelines::fetch(const YtdlpRunRequest& request) {
  Json launch = run_ytdlp(jobs_, request);
  if (!json_truthy(json_member(launch, "ok"))) return Fetch{false, -1, false, launch};
  // The launcher marked the worker not done before it started this run's
  // worker, which marks itself done as its very last step.
  jobs_.wait_worker_done();
  RunOutcome run = jobs_.state().last_run;
  return Fetch{true, run.code, run.cancelled, launch};
}

YtdlpRunRequest DownloadPipelines::phase_one_request(const std::string& ytdlp_command,
                                                     std::pair<double, double> progress_range,
                                                     const std::optional<std::string>& cookies_txt) {
  YtdlpRunRequest run;
  run.args = strip_leading_binary_token(ytdlp_command, "yt-dlp");
  run.signal_completion = false;
  run.announce_outputs = false;  // what a fetch makes is the pipeline's piece, not the job's file
  run.progress_range = progress_range;
  run.cookies_txt = cookies_txt;
  return run;
}

Json DownloadPipelines::refused_fetch(const Json& launch) {
  // Refused because another job runs: that job stays untouched.
  if (json_member(launch, "error") == "another job is still running")
    jobs_.call_react_callback("onComplete", {false, "", false});
  else jobs_.js_pipeline_failed();
  return Json{{"ok", false}, {"error", "Download failed"}};
}

void DownloadPipelines::end_job_left_open() {
  // A cancel still stopping the job sends the job's end itself.
  if (jobs_.job_in_progress() && jobs_.state().status != JobStatus::Cancelling) jobs_.js_pipeline_failed();
}

Json DownloadPipelines::cancelled_result() {
  return Json{{"ok", false}, {"error", "Cancelled by user"}, {"cancelled", true}};
}

namespace {

// The command's result from a conversion's: ok alone, or its error alone.
Json reduce_conversion_result(const Json& result, const char* no_result_error) {
  if (!result.is_object() || result.empty()) return Json{{"ok", false}, {"error", no_result_error}};
  if (json_truthy(json_member(result, "ok"))) return Json{{"ok", true}};
  return Json{{"ok", false}, {"error", json_member(result, "error")}};
}

}  // namespace

Json DownloadPipelines::local_gif_job(const std::string& command) {
  Json gif_params = gif_params_from_pairs(read_pipeline_pairs(piece_after_marker(command, kGifLocalMarker)), true);
  if (!jobs_.try_begin_job()) return JobEngine::busy_refusal();
  Json result = phases_.run_gif_conversion(gif_params, {0, 100});
  end_job_left_open();
  return reduce_conversion_result(result, "GIF conversion failed");
}

Json DownloadPipelines::local_image_job(const std::string& command) {
  Json image_params = image_params_from_pairs(read_pipeline_pairs(piece_after_marker(command, kImageLocalMarker)));
  if (!jobs_.try_begin_job()) return JobEngine::busy_refusal();
  Json result = phases_.run_image_conversion(image_params, {0, 100}, std::nullopt);
  end_job_left_open();
  return reduce_conversion_result(result, "Image conversion failed");
}

}  // namespace vesk::jobs
