#pragma once
// The plain road of a GIF conversion: ffmpeg renders the GIF with one palette
// for the clip (palette image, then mapping) or one palette per frame (one
// step), gifsicle optimises it, and the result replaces the destination
// atomically. Every tool writes only into the conversion's private folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/gif/gif_params.h"
#include "app/gif/gif_step_runner.h"

namespace vesk::gif {

// The values of a conversion that every render reads.
struct GifRenderSource {
  const GifParams* params = nullptr;
  std::string input_arg;  // the source, absolute
  std::string color_fix;  // setparams text or empty
  bool portrait = false;
  bool palette_per_frame = false;
  std::filesystem::path palette_file;  // inside the conversion's private folder
  std::filesystem::path temp_gif_file;
  std::filesystem::path opt_gif_file;
};

// A tier of a render: what the size search may lower.
struct GifTier {
  int fps = 15;
  int height = 480;
  int colors = 256;
  int lossy = 0;
};

struct StepOutcome {
  bool ok = true;
  std::string error;
};

// The chain of `source` at `tier`.
std::string tier_filter_chain(const GifRenderSource& source, const GifTier& tier);

// Renders, optimises and delivers to the request's output path.
StepOutcome build_and_run_pipeline(GifStepRunner& run, const GifRenderSource& source, const GifTier& tier,
                                   double video_duration);
// Palette (0-5 %), then the mapping (5-90 %) into temp_gif_file.
StepOutcome render_global_palette(GifStepRunner& run, const GifRenderSource& source, const GifTier& tier,
                                  double video_duration);
// The two steps of a one-palette render into `out`: the palette (0 to
// `palette_end` %), then the mapping (to 90 %), stopped early when
// `abort_check` says so. The steps' codes (the mapping's is not run after a
// failed palette) and their seconds.
struct PaletteRender {
  int palette_code = 0;
  int gif_code = 0;
  double palette_seconds = 0;
  double gif_seconds = 0;
};
PaletteRender render_with_palette(GifStepRunner& run, const GifRenderSource& source, const GifTier& tier,
                                  double video_duration, const std::filesystem::path& out, double palette_end,
                                  const std::function<bool(double)>& abort_check = {});
// gifsicle (90-100 %) into opt_gif_file, then the delivery.
StepOutcome optimize_and_finalize(GifStepRunner& run, const GifRenderSource& source, int lossy);
// A finished GIF delivered to `output_path`; the file at `winning_path` is
// left for its owner to remove when the delivery fails.
StepOutcome finalize_output(const std::filesystem::path& winning_path, const std::filesystem::path& output_path);

// Puts `file` at `destination` in one step: the user's previous file stays
// whole until the new one replaces it (rename, or a copy beside the
// destination renamed over it). Creates missing folders. Throws
// std::runtime_error for a destination that is a folder and on any failure.
void deliver_file(const std::filesystem::path& file, const std::filesystem::path& destination);

}  // namespace vesk::gif
