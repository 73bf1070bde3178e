#pragma once
// The geometry of a contact sheet: always 1920 pixels wide, a 216-pixel
// header over a grid whose shape follows the source (landscape 5 x 4,
// near-square 6 x 3, portrait 10 x 2). Thumbnails keep the display aspect
// within 9:16 .. 7:3; beyond that the extraction crops. Pure.
#include <optional>

#include "app/core/json.h"

namespace vesk {

inline constexpr int kContactSheetCols = 5;
inline constexpr int kContactSheetThumbW = 384;
inline constexpr int kContactSheetW = kContactSheetCols * kContactSheetThumbW;
inline constexpr int kContactSheetHeaderH = 216;
inline constexpr double kContactSheetMinAspect = 0.5625;
inline constexpr double kContactSheetMaxAspect = 7.0 / 3.0;
inline constexpr double kContactSheetMinDuration = 3;
// The largest grid a user may ask for instead of the automatic one.
inline constexpr int kContactSheetMaxGridSide = 10;

struct ContactSheetLayout {
  int cols = 0;
  int rows = 0;
  int thumb_width = 0;
  int thumb_height = 0;  // always even
  bool operator==(const ContactSheetLayout&) const = default;
};

// The even thumbnail height for `thumb_w` from the video record's
// displayAspect (a number or numeric text), else width / height, else 16:9.
// `video` may be null or lack any field.
int contact_sheet_thumb_height(const Json& video, int thumb_w = kContactSheetThumbW);

// The automatic grid for the source's shape.
ContactSheetLayout contact_sheet_layout(const Json& video);

// A grid the user chose (each side 1..kContactSheetMaxGridSide): thumbnails
// of 1920 / cols pixels, height from the source's aspect as above.
ContactSheetLayout contact_sheet_layout(const Json& video, int cols, int rows);

}  // namespace vesk
