#pragma once
// The image conversion: one or several pictures, or one frame of a video,
// written as still images in one of nine containers, one ffmpeg run per
// source. It is a job of the job engine: each ffmpeg is the job's child (so
// pause, resume and cancel reach it), its output goes to the job log, the
// progress bar moves after each file within the caller's share of it, and
// the job ends with exactly one completion (none of its own after a cancel,
// which ended the job itself).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"
#include "app/jobs/engine/job_engine.h"

namespace vesk {

// (bugprone-exception-escape is a false positive on the implicit default
// constructor: the null Json it makes cannot throw.)
// NOLINTNEXTLINE(bugprone-exception-escape)
struct ImageConversionRequest {
  Json params;  // the conversion record: image_params.h and the container settings
  std::pair<double, double> progress_range{0, 100};
  // The folder of fetched sources, named only by the pipeline that made it
  // (never by the record): removed when the run ends, whatever its outcome.
  std::optional<std::filesystem::path> cleanup_temp_dir;
  // A pipeline's phase: the pipeline has begun the job. Otherwise the run
  // begins its own, and is refused while another job is in progress.
  bool job_begun = false;
};

struct ImageConversionTools {
  std::string ffmpeg;  // empty: the start-up ffmpeg
  FfprobeOptions probe;
  std::chrono::milliseconds ffmpeg_limit = std::chrono::minutes(10);  // from each ffmpeg's start
  unsigned parallel = 0;  // ffmpeg runs side by side; 0: as many as the processors allow
};

// {"ok": true}; {"ok": false, "error": text} on failure; {"ok": false,
// "error": null} after a cancel. Never throws once the files are reached.
Json run_image_conversion(jobs::JobEngine& jobs, const ImageConversionRequest& request,
                          const ImageConversionTools& tools = {});

}  // namespace vesk
