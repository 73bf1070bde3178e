#pragma once
// One video turned into one animated GIF as a job: the parameters read and
// checked, the source probed, a reversal that cannot fit in memory refused,
// then either the plain road (render, optimise, deliver) or, with a size
// limit and a known duration, the size-target search; a report, the
// temporary files removed, and exactly one completion event (none when a
// cancel has already sent it).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/gif/gif_render.h"
#include "app/gif/gif_step_runner.h"
#include "app/jobs/engine/job_engine.h"

namespace vesk::gif {

inline constexpr double kGifReverseRamShare = 0.7;

// What the size-target search gets of the conversion. It renders with `run`
// (whose scale maps its progress), keeps its files in `temp_dir` (removed
// with the conversion), delivers its pick with finalize_output(file,
// source.params->output_path), leaves the delivered tier in `tier` and
// pushes onProgress(run.scale()(100)) once delivered.
struct GifSizeSearchContext {
  GifStepRunner& run;
  const GifRenderSource& source;
  GifTier& tier;     // the starting tier in, the delivered GIF's out
  GifTier original;  // upper bounds: the tier as asked, the source's values put in
  double duration = 0;
  std::optional<int> src_width;   // the displayed source after the crop: long side
  std::optional<int> src_height;  // and short side
  std::filesystem::path temp_dir;
};

struct GifSizeSearchOutcome {
  enum class End { Delivered, Cancelled, NothingProduced, MoveFailed };
  End end = End::NothingProduced;
  std::string error;  // MoveFailed: the delivery's error
};

// What the conversion takes from other parts of the program.
struct GifServices {
  // The setparams repair of a source with invalid colour tags, or "".
  std::function<std::string(const std::string& input_path)> color_tags_fix;
  // The size-target search; without it a size limit is refused.
  std::function<GifSizeSearchOutcome(GifSizeSearchContext&)> size_search;
  // MemAvailable in bytes; none: no memory check.
  std::function<std::optional<unsigned long long>()> available_memory;
};

// The refusal of a size limit while the search is not there.
inline constexpr const char* kSizeLimitNotAvailable = "A GIF size limit is not available yet";

// Runs the conversion on the caller's thread. Started on its own, it begins
// its job and is refused while another job is in progress; a pipeline's
// second phase (`job_begun`) runs inside the pipeline's job. Refused while a
// worker run holds the job engine. {"ok": true}, {"ok": false, "error"}, or
// {"ok": false, "error": "Cancelled by user", "cancelled": true}.
Json run_gif_conversion(jobs::JobEngine& jobs, const Json& gif_params, ProgressScale range = {},
                        const GifServices& services = {}, bool job_begun = false);

// The limit as the report writes it: shortest text, ".0" after a whole number.
std::string limit_text(double mb);

}  // namespace vesk::gif
