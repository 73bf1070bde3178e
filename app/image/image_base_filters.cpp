/*
 * Builds one filter text from loosely typed parameters in a fixed order: side data, rotation,
 * crop, scaling, flattening. The order matters, since the crop ratio applies to the picture as
 * rotated and the edge limit to the picture as cropped. Plain filters are gathered in a list and
 * joined by commas; the flattening graph has labels and semicolons, so it is appended after them.
 */
#include "app/image/image_base_filters.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/image/image_options.h"

namespace vesk {

namespace {

// The EXIF side-data type of a video frame.
constexpr int kSideDataExif = 31;

const std::initializer_list<std::pair<const char*, const char*>> kRotations = {
    {"cw90", "transpose=1"}, {"ccw90", "transpose=2"}, {"180", "hflip,vflip"}, {"hflip", "hflip"}, {"vflip", "vflip"},
};

std::string text_of(const Json& params, const char* key, const char* fallback) {
  auto it = params.find(key);
  return it == params.end() ? std::string(fallback) : image_param_text(*it);
}

// Cuts the largest area of ratio a:b, centred by ffmpeg's default position. For 16:9 on 1000x1000
// the width stays 1000 and the height becomes trunc(562.5) = 562. The quotes keep the commas
// inside the expressions from ending the filter, and max(1, ...) prevents a zero side.
std::string crop_filter(int a, int b) {
  std::string r = "(" + std::to_string(a) + "/" + std::to_string(b) + ")";
  return "crop=w='max(1,min(iw,trunc(ih*" + r + ")))':h='max(1,min(ih,trunc(iw/" + r + ")))'";
}

// An explicit white or black applies even where the container keeps alpha; "auto" gives white only
// where it does not, and other values leave the picture unflattened.
std::optional<std::string> background_colour(const Json& params, std::string_view container) {
  std::string background = text_of(params, "background", "auto");
  if (background == "white" || background == "black") return background;
  if (background == "auto" && !image_container_keeps_alpha(container, params)) return "white";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> image_base_filters(const Json& raw_params, std::string_view container, bool source_has_alpha,
                                              std::optional<ImageSize> source_size, BackgroundFill fill) {
  // Anything but an object counts as empty, so the defaults apply and the EXIF data is still
  // removed.
  const Json params = raw_params.is_object() ? raw_params : Json::object();
  std::vector<std::string> filters;
  if (text_of(params, "metadata", "strip") != "keep")
    filters.push_back("sidedata=mode=delete:type=" + std::to_string(kSideDataExif));
  std::string rotate = text_of(params, "rotate", "none");
  for (const auto& [value, filter] : kRotations)
    if (rotate == value) filters.emplace_back(filter);
  if (params.contains("crop_ratio"))
    if (auto ratio = image_crop_ratio(params["crop_ratio"]))
      filters.push_back(crop_filter(ratio->first, ratio->second));

  int limit = params.contains("max_edge") ? image_max_edge(params["max_edge"]).value_or(0) : 0;  // 0: none
  if (container == "webp" && source_size) {
    ImageSize out = image_output_size(params, source_size->width, source_size->height);
    // Replaces the requested limit only when the computed output still exceeds the WebP maximum; a
    // smaller max_edge stays in force.
    if (std::max(out.width, out.height) > kWebpMaxEdge) limit = kWebpMaxEdge;
  }
  if (limit > 0) {
    std::string n = std::to_string(limit);
    // The min() calls prevent enlarging and the decrease mode keeps the proportions: a limit of
    // 1000 turns 4000x3000 into 1000x750.
    filters.push_back("scale=w='min(" + n + ",iw)':h='min(" + n +
                      ",ih)':force_original_aspect_ratio=decrease:flags=lanczos");
  }

  std::string chain;
  for (const std::string& f : filters) chain += (chain.empty() ? "" : ",") + f;
  std::optional<std::string> colour = background_colour(params, container);
  if (colour && source_has_alpha) {
    // Replace mode overwrites alpha along with the colour; the other way drops alpha first, so
    // that an ordinary fill is opaque.
    std::string background = fill == BackgroundFill::DrawboxReplace
                                 ? "[veskbg]drawbox=c=" + *colour + "@1:replace=1:t=fill[veskbg2]"
                                 : "[veskbg]format=rgb24,drawbox=c=" + *colour + "@1:t=fill[veskbg2]";
    // The second copy only lends its size: it is painted over completely, then the untouched
    // picture is laid on top.
    std::string graph = "split[veskfg][veskbg];" + background + ";[veskbg2][veskfg]overlay=format=auto";
    return chain.empty() ? graph : chain + "," + graph;
  }
  if (chain.empty()) return std::nullopt;
  return chain;
}

}  // namespace vesk
