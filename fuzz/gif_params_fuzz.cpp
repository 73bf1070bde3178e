// A GIF request's values from arbitrary text (one line per key): whatever is
// accepted keeps to what it may hold, so no tool option or filter can be
// added, and the filter texts made of it stay one chain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/gif/gif_filters.h"
#include "app/gif/gif_params.h"

using namespace vesk;
using namespace vesk::gif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  static const char* kKeys[] = {"clip_args", "fps",      "height", "scale_algo",    "colors", "dither",    "loop_arg",
                                "alpha_arg", "optimize", "lossy",  "size_limit_mb", "speed",  "direction", "crop"};
  Json params{{"input_path", "/in.mp4"}, {"output_path", "/out.gif"}};
  size_t start = 0;
  for (const char* key : kKeys) {
    size_t end = text.find('\n', start);
    params[key] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  (void)gif_crop_value(text);
  (void)gif_speed_value(text);
  GifParams p;
  try {
    p = read_gif_params(params);
  } catch (const GifParamError&) {
    return 0;
  }
  for (size_t i = 0; i < p.clip_args.size(); i += 2)
    if ((p.clip_args[i] != "-ss" && p.clip_args[i] != "-t" && p.clip_args[i] != "-to") ||
        !time_value(p.clip_args[i + 1]))
      std::abort();
  if (p.loop_args.size() != 2 || p.loop_args[0] != "-loop") std::abort();
  if (p.colors < 2 || p.colors > 256) std::abort();
  if (p.optimize != "" && p.optimize != "-O1" && p.optimize != "-O2" && p.optimize != "-O3") std::abort();
  if (p.speed < 0.25 || p.speed > 4) std::abort();
  if (p.crop && (p.crop->x < 0 || p.crop->y < 0 || p.crop->x + p.crop->width > 1.0001 ||
                 p.crop->y + p.crop->height > 1.0001 || p.crop->width <= 0 || p.crop->height <= 0))
    std::abort();
  FilterChainOptions o;
  o.scale_algo = p.scale_algo;
  o.speed = p.speed;
  o.direction = p.direction;
  o.crop = p.crop;
  std::string chain = gif_filter_chain(o) + build_paletteuse_filter(p.dither, p.alpha_option);
  // Only the boomerang graph has labels and chains of its own.
  if (p.direction != "boomerang" && chain.find_first_of(";[]'\"\\") != std::string::npos) std::abort();
  return 0;
}
