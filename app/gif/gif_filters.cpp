/*
 * Formats GIF render settings as ffmpeg filter texts, with no state kept between calls.
 * gif_filter_chain collects the filters that apply in running order and joins them with commas,
 * taking the crop text from gif_crop_filter and its decimals from general_number. The palette
 * generator and palette user are written as separate texts, apart from the chain.
 */
#include "app/gif/gif_filters.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "app/core/text.h"

namespace vesk::gif {

std::string general_number(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

std::string gif_crop_filter(const CropZone& c) {
  return "crop=iw*" + general_number(c.width) + ":ih*" + general_number(c.height) + ":iw*" + general_number(c.x) +
         ":ih*" + general_number(c.y);
}

// The order matters: setpts precedes fps so the frame rate applies to the changed timing, and crop
// precedes scale so the requested short side is that of the cropped picture. A speed of 2 gives
// setpts=PTS/2, half the duration.
std::string gif_filter_chain(const FilterChainOptions& o) {
  std::vector<std::string> head;
  if (!o.color_fix.empty()) head.push_back(o.color_fix);
  if (o.speed != 1.0) head.emplace_back("setpts=PTS/" + general_number(o.speed));
  if (o.crop) head.push_back(gif_crop_filter(*o.crop));
  head.emplace_back("fps=" + std::to_string(o.fps) + ":eof_action=pass");
  if (o.height > 0) {
    std::string h = std::to_string(o.height);
    head.push_back(o.portrait ? "scale=" + h + ":-1:flags=" + o.scale_algo
                              : "scale=-1:" + h + ":flags=" + o.scale_algo);
  }
  if (o.direction == "reverse") head.emplace_back("reverse");
  else if (o.direction == "boomerang") head.emplace_back(kBoomerangGraph);
  if (!o.keep_alpha) head.emplace_back("format=rgb24");
  std::string out;
  for (const std::string& f : head) out += (out.empty() ? "" : ",") + f;
  return out;
}

std::string gif_palettegen_filter(int colors, bool keep_alpha) {
  if (colors >= 3) return "palettegen=max_colors=" + std::to_string(colors);
  // By default palettegen reserves one entry for transparency, so two colours plus alpha take
  // three entries.
  if (keep_alpha) return "palettegen=max_colors=3";
  return "palettegen=max_colors=" + std::to_string(std::max(2, colors)) + ":reserve_transparent=0";
}

std::string build_paletteuse_filter(const std::string& dither_opt, const std::string& alpha_opt) {
  std::vector<std::string> options;
  std::string dither = trim(dither_opt);
  if (!dither.empty()) options.push_back(dither);
  std::string alpha = trim(alpha_opt);
  if (!alpha.empty()) {
    if (alpha[0] == '-') {
      alpha.erase(0, alpha.find_first_not_of('-'));
      if (size_t space = alpha.find(' '); space != std::string::npos) alpha[space] = '=';
    }
    options.push_back(alpha);
  }
  if (options.empty()) return "paletteuse";
  std::string out = "paletteuse=";
  for (size_t i = 0; i < options.size(); ++i) out += (i ? ":" : "") + options[i];
  return out;
}

}  // namespace vesk::gif
