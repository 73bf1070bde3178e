#pragma once
// Where the picture goes for a page rectangle. mpv draws into a surface of
// fixed size (the largest screen and a band on every side), inside a box of
// the hole's proportion, as large as the surface allows, anchored one band
// from the surface's top-left corner. The layer shows the surface scaled so
// that the box lands on the hole: a move, a resize at the same proportion or
// full screen only changes that placement, never what mpv draws. Pure
// arithmetic; sizes in physical pixels unless CSS is named.
#include <optional>
#include <string>
#include <utility>

#include "app/core/json.h"
#include "app/player/video_widget.h"

namespace vesk::player {

// The band around the box, in CSS pixels.
inline constexpr double kLayerMarginCss = 32;
// A box this close (pixels, each axis) to the one mpv drew is kept as it is.
inline constexpr int kBoxTolerancePx = 2;

using PixelSize = std::pair<int, int>;

// The hole of the page, in CSS pixels of the page's viewport.
struct PageRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// A page rectangle from {"x", "y", "width", "height"} (a missing key is 0);
// none when absent, null or empty. Throws std::invalid_argument for a value
// that is not a number.
std::optional<PageRect> page_rect(const Json& value);

struct PixelRect {
  int x = 0, y = 0, width = 1, height = 1;
  bool operator==(const PixelRect&) const = default;
};

// Shares of the surface's width (left, right) or height (top, bottom): mpv's
// video-margin-ratio-* properties.
struct MarginRatios {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const MarginRatios&) const = default;
};
Json margins_json(const MarginRatios& m);

struct PlayerGeometry {
  PixelRect hole;
  int margin = 0;
  PixelSize surface{1, 1};
  PixelSize box{1, 1};
  MarginRatios margins;
  Placement pose;  // origin, clip and scale of the layer
};

// `rect` at `scale` physical pixels per CSS pixel, moved by `origin`: each
// edge rounded half to even, each side at least 1.
PixelRect hole_in_pixels(std::pair<double, double> origin, double scale, const PageRect& rect);
// The band in surface pixels at `scale`.
int layer_margin(double scale);
// The fixed surface of an engine opened now: the largest screen and a band on each side.
PixelSize surface_size(double scale, PixelSize largest_screen);
// The geometry of `rect` on `surface`; `rendered_box` (the box mpv was last
// given) is kept when the new one is within the tolerance of it.
PlayerGeometry player_geometry(const PageRect& rect, double scale, PixelSize surface,
                               std::optional<PixelSize> rendered_box);
// The layer's placement that puts `box` and its band on `hole`.
Placement pose_on_hole(PixelSize box, const PixelRect& hole, int margin);

// "(100, 80, 640, 360)", "(1920, 1080)", "(0.3333333333333333, 1.0)": the
// forms of the composition's diagnostic lines.
std::string rect_text(const PixelRect& r);
std::string size_text(PixelSize s);
std::string scale_text(double sx, double sy);

}  // namespace vesk::player
