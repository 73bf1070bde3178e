#pragma once
// The crop zone of an exported frame: four fractions of the displayed
// picture, "x:y:width:height", as the page's frame picker writes them, and
// the ffmpeg filter that cuts it.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

struct CropZone {
  double x = 0, y = 0, width = 0, height = 0;
};

// nullopt for anything but a text of four finite numbers inside the
// picture (a tolerance of 0.0001 on the far edges, clipped to them), and for
// a zone covering the whole picture.
std::optional<CropZone> frame_crop_value(const Json& raw);

// "crop=iw*<w>:ih*<h>:iw*<x>:ih*<y>", each fraction with at most six significant digits.
std::string frame_crop_filter(const CropZone& zone);

}  // namespace vesk
