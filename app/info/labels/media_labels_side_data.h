#pragma once
// Readable rows for a video stream's side data: mastering display, content
// light level, Dolby Vision configuration, HDR10+, and any other type key by
// key as ffprobe gives it.
#include <array>
#include <string_view>

#include "app/core/json.h"
#include "app/info/labels/media_labels_primitives.h"

namespace vesk {

struct MasteringGamut {
  std::string_view name;
  double red_x, red_y, green_x, green_y, blue_x, blue_y;
};

// Named gamuts of a mastering display, in matching order.
inline constexpr std::array<MasteringGamut, 3> kMediaInfoMasteringPrimaries{{
    {"BT.2020", 0.708, 0.292, 0.17, 0.797, 0.131, 0.046},
    {"Display P3", 0.68, 0.32, 0.265, 0.69, 0.15, 0.06},
    {"BT.709", 0.64, 0.33, 0.3, 0.6, 0.15, 0.06},
}};

// The rows of every entry of the stream's side_data_list, in list order.
MediaInfoRows media_info_side_data_fields(const Json& stream);

// "Mastering display primaries" (a named gamut or R(x, y) G(x, y) B(x, y))
// and "Mastering display luminance".
MediaInfoRows media_info_mastering_fields(const Json& entry);

// "Dolby Vision" (Profile 8.4, Level 6) and "Dolby Vision layers" (BL+RPU).
MediaInfoRows media_info_dovi_fields(const Json& entry);

}  // namespace vesk
