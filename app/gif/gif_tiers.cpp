/*
 * Chooses a lower tier by walking the option ladders against the size model, and measures a GIF's
 * motion with one ffmpeg pass. The motion figure decides whether frame rate or height is walked
 * first. Each axis starts from the values the previous one ended on, and the walk stops at the
 * first value predicted to fit. Nothing is rendered to confirm the choice.
 */
#include "app/gif/gif_tiers.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include "app/core/number_text.h"
#include "app/core/regex.h"
#include "app/gif/gif_size_model.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk::gif {

namespace {

// Keeps the ladder's order, highest first, so the first value that fits is the least degraded. A
// height of 700 gives 480, 360 and 240; a value below the whole ladder gives an empty list, and
// that axis stays as it is.
std::vector<int> candidates(std::span<const int> ladder, int cur, int original) {
  std::vector<int> out;
  int top = std::min(cur, original);
  for (int v : ladder)
    if (v <= top) out.push_back(v);
  return out;
}

enum class Axis { Fps, Height, Colors };

int& field(GifTier& t, Axis axis) {
  switch (axis) {
    case Axis::Fps: return t.fps;
    case Axis::Height: return t.height;
    case Axis::Colors: break;
  }
  return t.colors;
}

}  // namespace

double GifTierModel::lossless_mb(int height, int fps, int colors) const {
  GifSizeModelInput in;
  in.duration_sec = duration;
  in.fps = fps;
  in.height = height;
  in.colors = colors;
  in.lossy = 0;
  in.dither = dither;
  in.optimize = optimize;
  in.src_width = src_width;
  in.src_height = src_height;
  return estimate_gif_size_mb(in);
}

GifTier compute_reduced_tier(const GifTierModel& model, const GifTier& cur, double ceiling_mb,
                             std::optional<double> motion, bool allow_colors) {
  GifTier state = cur;
  std::vector<std::pair<Axis, std::vector<int>>> order;
  auto fps = std::make_pair(Axis::Fps, candidates(kGifFpsOptions, cur.fps, model.original.fps));
  auto height = std::make_pair(Axis::Height, candidates(kGifHeightOptions, cur.height, model.original.height));
  if (motion && *motion < kGifMotionThreshold) order = {fps, height};
  else order = {height, fps};
  if (allow_colors) order.emplace_back(Axis::Colors, candidates(kGifColorOptions, cur.colors, model.original.colors));

  // If even 8 fps is too large at the current height, the state keeps 8 fps and the heights are
  // then tried at that rate. When the last axis runs out too, the lowest tier reached is returned
  // although its prediction is still above the ceiling.
  for (const auto& [axis, values] : order) {
    bool fits = false;
    for (int v : values) {
      GifTier probe = state;
      field(probe, axis) = v;
      if (model.lossless_mb(probe.height, probe.fps, probe.colors) <= ceiling_mb) {
        field(state, axis) = v;
        fits = true;
        break;
      }
    }
    if (fits) break;
    // Nothing fits on this axis: it goes as low as it can and the next one
    // starts from there.
    if (!values.empty()) field(state, axis) = values.back();
  }
  return state;
}

// Each frame is blended into its difference from the previous one, and signalstats prints the mean
// luma of that difference. The info level is needed because the metadata filter prints through
// ffmpeg's log. One unreadable figure voids the whole measure.
std::optional<double> measure_motion(const std::filesystem::path& gif_path) {
  try {
    process::RunResult r = process::run_capture(
        {resolved_binary_path("ffmpeg"), "-v", "info", "-i", gif_path.string(), "-vf",
         "scale=160:-2,format=gray,tblend=all_mode=difference,signalstats,metadata=print:key=lavfi.signalstats.YAVG",
         "-f", "null", "-"},
        std::chrono::seconds(60));
    if (r.timed_out) return std::nullopt;
    static const Regex yavg(R"(YAVG=([0-9.]+))");
    double sum = 0;
    int count = 0;
    std::string text = r.err + r.out;
    for (const auto& m : yavg.find_all(text)) {
      std::optional<double> v = parse_number_text(m.str(1));
      if (!v) return std::nullopt;
      sum += *v;
      ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
  } catch (const process::SpawnError&) {
    return std::nullopt;
  }
}

}  // namespace vesk::gif
