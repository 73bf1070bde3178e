#pragma once
// What a GIF conversion asks of its source before it renders: the
// container's duration and the displayed size and frame rate of the first
// video stream with a size. A failed probe gives a neutral value.
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::gif {

// Seconds; 0 when ffprobe fails or gives none.
double get_video_duration(const std::filesystem::path& video_path);

struct VideoDimensions {
  int width = 0;  // as displayed (a quarter-turn rotation applied)
  int height = 0;
  int fps = 0;  // truncated; 0 when unknown
};
// None when ffprobe fails or the file has no video stream with a size.
std::optional<VideoDimensions> get_video_dimensions(const std::filesystem::path& video_path);

// Maps a percent of the conversion onto the share of the page's progress bar
// the caller gave it; neither clamped nor rounded.
struct ProgressScale {
  double start = 0;
  double end = 100;
  double operator()(double pct) const { return start + pct / 100.0 * (end - start); }
};

}  // namespace vesk::gif
