#pragma once
// The parameters of one GIF conversion (`gif_params`, as the page or the
// download pipelines send them) read and checked. Every value that becomes a
// tool argument or filter text is held to what it may legitimately be, so a
// request can neither add options nor filters that read or write files.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/gif/gif_values.h"

namespace vesk::gif {

// A value that cannot be used; its text says which and why.
struct GifParamError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct GifParams {
  std::string input_path;
  std::string output_path;
  std::vector<std::string> clip_args;  // "-ss"/"-t"/"-to" and their times, in order
  int fps = 15;                        // 0 or less: the source's
  int height = 480;                    // short side; 0 or less: the source's
  std::string scale_algo = "lanczos";
  int colors = 256;  // 2..256
  std::string dither = "dither=sierra2_4a";
  std::vector<std::string> loop_args{"-loop", "0"};
  std::string alpha_option;  // "alpha_threshold=N" or empty (transparency flattened)
  std::string optimize = "-O2";
  int lossy = 0;
  double size_limit_mb = 0;
  double speed = 1.0;
  std::string direction = "forward";
  std::optional<CropZone> crop;
  bool palette_per_frame = false;  // as asked; a size limit overrides it
};

// Reads `gif_params` (missing keys take their defaults). Throws GifParamError.
GifParams read_gif_params(const Json& gif_params);

// The clip's length from its "-t" (seconds or [h:]m:s), minus nothing; none
// when it gives none. With "-to" and no "-t" the length is the end minus the
// start.
std::optional<double> clip_length(const std::vector<std::string>& clip_args);
// The start ("-ss") of the clip in seconds, 0 when none.
double clip_start(const std::vector<std::string>& clip_args);
// "12.5", "1:30", "00:00:04.5" in seconds; none when not a time.
std::optional<double> time_value(const std::string& text);

}  // namespace vesk::gif
