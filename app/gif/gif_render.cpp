/*
 * Builds the argument lists for ffmpeg and gifsicle and runs them in order through the step
 * runner. ffmpeg renders into temp_gif_file, in one call with per-frame palettes or in a palette
 * call and a mapping call; gifsicle reads that file and writes opt_gif_file, which is then
 * delivered. The first non-zero code ends the pipeline with an error text. The cut and the filter
 * chain are built the same way for both calls of a one-palette render, so the palette is computed
 * from the frames it is applied to.
 */
#include "app/gif/gif_render.h"

#include <chrono>

#include "app/gif/gif_filters.h"
#include "app/tools/binaries.h"

namespace vesk::gif {

namespace {

// The clip's cut, then the input.
std::vector<std::string> with_input(const GifRenderSource& s, const std::string& program) {
  std::vector<std::string> argv{program};
  // The cut stands before -i, so ffmpeg applies it to the input: "-t" counts seconds of the
  // source, not of the sped-up or slowed-down result.
  argv.insert(argv.end(), s.params->clip_args.begin(), s.params->clip_args.end());
  // Inputs are bounded by the cut or the file's end; nothing endless is read.
  argv.insert(argv.end(), {"-i", s.input_arg});
  return argv;
}

// ffmpeg applies options to the next file named, so the loop arguments must come before the output
// path. With -y an existing file is overwritten without a prompt.
void append_output(std::vector<std::string>& argv, const GifRenderSource& s, const std::filesystem::path& out) {
  argv.insert(argv.end(), s.params->loop_args.begin(), s.params->loop_args.end());
  argv.insert(argv.end(), {"-y", out.string()});
}

// The alpha text doubles as the switch for transparency, so the filter chain, palettegen and
// paletteuse agree on it.
bool keep_alpha(const GifRenderSource& s) { return !s.params->alpha_option.empty(); }

}  // namespace

// Frame rate and height come from the tier, not from params, so a size search can lower them while
// the rest of the request stays fixed. The tier's colors and lossy have no part in the chain; they
// go to palettegen and gifsicle.
std::string tier_filter_chain(const GifRenderSource& s, const GifTier& tier) {
  FilterChainOptions o;
  o.fps = tier.fps;
  o.height = tier.height;
  o.scale_algo = s.params->scale_algo;
  o.keep_alpha = keep_alpha(s);
  o.color_fix = s.color_fix;
  o.portrait = s.portrait;
  o.speed = s.params->speed;
  o.direction = s.params->direction;
  o.crop = s.params->crop;
  return gif_filter_chain(o);
}

StepOutcome build_and_run_pipeline(GifStepRunner& run, const GifRenderSource& s, const GifTier& tier,
                                   double video_duration) {
  if (s.palette_per_frame) {
    std::string chain = tier_filter_chain(s, tier);
    std::string use = build_paletteuse_filter(s.params->dither, s.params->alpha_option);
    // new=1 makes paletteuse load a fresh palette for each frame. It is joined with a colon when
    // the filter already has options, and with an equals sign when it is bare.
    use = use.find('=') != std::string::npos ? use + ":new=1" : "paletteuse=new=1";
    std::vector<std::string> argv = with_input(s, resolved_binary_path("ffmpeg"));
    // split feeds the same frames to palettegen and paletteuse. stats_mode=single emits one
    // palette per frame and belongs together with new=1.
    argv.insert(argv.end(), {"-filter_complex", chain + ",split[veskpa][veskpb];[veskpa]" +
                                                    gif_palettegen_filter(tier.colors, keep_alpha(s)) +
                                                    ":stats_mode=single[veskpal];[veskpb][veskpal]" + use});
    append_output(argv, s, s.temp_gif_file);
    GifStep step{argv,
                 "Steps 1-2/3: Creating GIF, one palette per frame (fps=" + std::to_string(tier.fps) +
                     ", height=" + std::to_string(tier.height) + ")...",
                 false,
                 {0, 90},
                 video_duration,
                 nullptr};
    if (run.run(step) != 0) return {false, "GIF creation failed"};
  } else {
    StepOutcome r = render_global_palette(run, s, tier, video_duration);
    if (!r.ok) return r;
  }
  // Both branches have left their render in temp_gif_file, which is what gifsicle reads.
  return optimize_and_finalize(run, s, tier.lossy);
}

StepOutcome render_global_palette(GifStepRunner& run, const GifRenderSource& s, const GifTier& tier,
                                  double video_duration) {
  PaletteRender r = render_with_palette(run, s, tier, video_duration, s.temp_gif_file, 5);
  // The palette's code is checked first: after a failed palette the mapping has not run and
  // gif_code still holds its initial 0.
  if (r.palette_code != 0) return {false, "Palette generation failed"};
  if (r.gif_code != 0) return {false, "GIF creation failed"};
  return {};
}

PaletteRender render_with_palette(GifStepRunner& run, const GifRenderSource& s, const GifTier& tier,
                                  double video_duration, const std::filesystem::path& out, double palette_end,
                                  const std::function<bool(double)>& abort_check) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
  std::string chain = tier_filter_chain(s, tier);
  std::string ffmpeg = resolved_binary_path("ffmpeg");
  std::vector<std::string> palette = with_input(s, ffmpeg);
  // stats_mode=full gathers the colours of the whole clip into one palette; -update 1 and
  // -frames:v 1 make ffmpeg write it as a single image under exactly this name.
  palette.insert(palette.end(),
                 {"-vf", chain + "," + gif_palettegen_filter(tier.colors, keep_alpha(s)) + ":stats_mode=full",
                  "-update", "1", "-frames:v", "1", "-y", s.palette_file.string()});
  GifStep step{palette,        "Step 1/3: Generating palette (colors=" + std::to_string(tier.colors) + ")...",
               false,          {0, palette_end},
               video_duration, nullptr};
  PaletteRender r;
  auto started = Clock::now();
  r.palette_code = run.run(step);
  r.palette_seconds = seconds(started);
  if (r.palette_code != 0) return r;

  std::vector<std::string> gif = with_input(s, ffmpeg);
  // The palette is the second input, hence [1:v]. The cut stands before the first -i and so does
  // not touch it.
  gif.insert(gif.end(), {"-i", s.palette_file.string(), "-filter_complex",
                         chain + "[x];[x][1:v]" + build_paletteuse_filter(s.params->dither, s.params->alpha_option)});
  append_output(gif, s, out);
  // Only the mapping carries abort_check; the palette step cannot be stopped by it. The progress
  // band starts where the palette's ended.
  step = GifStep{
      gif,
      "Step 2/3: Creating GIF (fps=" + std::to_string(tier.fps) + ", height=" + std::to_string(tier.height) + ")...",
      false,
      {palette_end, 90},
      video_duration,
      abort_check};
  started = Clock::now();
  r.gif_code = run.run(step);
  r.gif_seconds = seconds(started);
  return r;
}

StepOutcome optimize_and_finalize(GifStepRunner& run, const GifRenderSource& s, int lossy) {
  std::vector<std::string> argv{get_binary_path("gifsicle")};
  if (!s.params->optimize.empty()) argv.push_back(s.params->optimize);
  argv.insert(argv.end(),
              {"--lossy=" + std::to_string(lossy), s.temp_gif_file.string(), "-o", s.opt_gif_file.string()});
  // Removals report into ec, so a failed clean-up neither throws nor changes the outcome.
  std::error_code ec;
  try {
    GifStep step{argv, "Step 3/3: Optimizing (lossy=" + std::to_string(lossy) + ")...", false, {90, 100}, 0, nullptr};
    if (run.run(step) != 0) {
      std::filesystem::remove(s.opt_gif_file, ec);
      return {false, "Gifsicle optimization failed"};
    }
    deliver_file(s.opt_gif_file, s.params->output_path);
  } catch (const std::exception& e) {
    std::filesystem::remove(s.opt_gif_file, ec);
    return {false, std::string("Optimization failed: ") + e.what()};
  }
  // A delivery by rename has already moved the file away; removing a missing file is no error, so
  // this serves both ways of delivering.
  std::filesystem::remove(s.opt_gif_file, ec);
  return {};
}

// Turns the exception of deliver_file into an outcome. The size search delivers its winner this
// way, without another gifsicle step.
StepOutcome finalize_output(const std::filesystem::path& winning_path, const std::filesystem::path& output_path) {
  try {
    deliver_file(winning_path, output_path);
    return {};
  } catch (const std::exception& e) {
    return {false, std::string("Optimization failed: ") + e.what()};
  }
}

}  // namespace vesk::gif
