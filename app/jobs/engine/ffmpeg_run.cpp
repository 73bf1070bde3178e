/*
 * Turns an ffmpeg request into one engine job: the output folder is made first, because ffmpeg
 * does not create folders itself, then the options are copied and the arguments passed on with any
 * source timecode added.
 */
#include "app/jobs/engine/ffmpeg_run.h"

#include "app/tools/binaries.h"

namespace vesk::jobs {

std::string ffmpeg_program() { return resolved_binary_path("ffmpeg"); }

Json run_ffmpeg(JobEngine& jobs, const FfmpegRunRequest& r, const TimecodeProbe& probe) {
  if (std::optional<std::string> folder = create_missing_output_folder(r.args))
    jobs.js_append_log("[Info] Created output directory: " + *folder);
  RunCommandOptions o;
  o.signal_completion = r.signal_completion;
  o.announce_outputs = r.announce_outputs;
  o.progress_range = r.progress_range;
  o.cleanup_input_path = r.cleanup_input_path;
  return jobs.run_command(ffmpeg_program(), with_source_timecode(r.args, probe), o);
}

}  // namespace vesk::jobs
