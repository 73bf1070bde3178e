#pragma once
// The ffmpeg filter texts of a GIF render: the video chain shared by the
// palette and the mapping (colour fix, speed, crop, frame rate, short-side
// scaling, direction, alpha removal), the palette generator, the palette
// user and the crop. Pure: they format values already validated.
#include <optional>
#include <string>

#include "app/gif/gif_values.h"

namespace vesk::gif {

// Pad names of the boomerang graph; no other pad of a graph holding the
// chain may bear them.
inline constexpr const char* kBoomerangGraph =
    "split[veskaller][veskretour];[veskretour]trim=start_frame=1,reverse,trim=start_frame=1,"
    "setpts=PTS-STARTPTS[veskinverse];[veskaller][veskinverse]concat=n=2:v=1:a=0";

struct FilterChainOptions {
  int fps = 15;
  int height = 480;  // the output's short side; 0 or less: no scaling
  std::string scale_algo = "lanczos";
  bool keep_alpha = false;
  std::string color_fix;  // a setparams text, or empty
  bool portrait = false;
  double speed = 1.0;
  std::string direction = "forward";
  std::optional<CropZone> crop;
};

// A double as printf's "%g" writes it, whatever the locale.
std::string general_number(double value);

// One input, one output: usable as "-vf" or as the head of a filter graph.
std::string gif_filter_chain(const FilterChainOptions& o);
// "palettegen=max_colors=N", with the transparent entry given up below three
// colours unless the alpha channel stays.
std::string gif_palettegen_filter(int colors, bool keep_alpha);
// "paletteuse" with the trimmed dither and alpha options ("-alpha_threshold
// 128" becomes "alpha_threshold=128"), or bare without options.
std::string build_paletteuse_filter(const std::string& dither_opt, const std::string& alpha_opt = "");
// "crop=iw*W:ih*H:iw*X:ih*Y".
std::string gif_crop_filter(const CropZone& crop);

}  // namespace vesk::gif
