#pragma once
// The ffmpeg run builder: the page's ffmpeg command text (and the encode
// phase of the link media pipeline) becomes one job of the job engine, with
// its output folder made and the source's timecode carried into a MOV or MP4
// output. Running the page's own ffmpeg command is the job itself, so its
// options are the user's; paths stay as the page wrote them.
#include <optional>
#include <string>
#include <utility>

#include "app/core/json.h"
#include "app/jobs/engine/ffmpeg_timecode.h"
#include "app/jobs/engine/job_engine.h"

namespace vesk::jobs {

struct FfmpegRunRequest {
  std::string args;  // the ffmpeg arguments, without the program name
  bool signal_completion = true;
  bool announce_outputs = true;  // false: a pipeline names the files itself
  std::pair<double, double> progress_range{0, 100};
  std::optional<std::string> cleanup_input_path;  // a temporary source the run deletes when it ends
};

// The ffmpeg the runs start: the start-up ffmpeg_path.
std::string ffmpeg_program();

// The launcher's result, at once; "[Info] Created output directory: <folder>"
// in the job log when the output's folder had to be made.
Json run_ffmpeg(JobEngine& jobs, const FfmpegRunRequest& request, const TimecodeProbe& probe = {});

}  // namespace vesk::jobs
