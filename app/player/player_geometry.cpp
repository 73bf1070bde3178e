#include "app/player/player_geometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/core/number_text.h"
#include "app/player/video_engine.h"

namespace vesk::player {
namespace {

// Nearest integer, an exact half to the even neighbour.
long long even_round(double v) { return static_cast<long long>(std::nearbyint(v)); }

double side_of(const Json& rect, const char* key) {
  auto it = rect.find(key);
  if (it == rect.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string())
    if (auto n = parse_number_text(it->get<std::string>())) return *n;
  throw std::invalid_argument(std::string("rect: ") + key + " is not a number");
}

}  // namespace

std::optional<PageRect> page_rect(const Json& value) {
  if (!value.is_object() || value.empty()) return std::nullopt;
  return PageRect{side_of(value, "x"), side_of(value, "y"), side_of(value, "width"), side_of(value, "height")};
}

Json margins_json(const MarginRatios& m) {
  return Json{{"left", m.left}, {"top", m.top}, {"right", m.right}, {"bottom", m.bottom}};
}

PixelRect hole_in_pixels(std::pair<double, double> origin, double scale, const PageRect& rect) {
  auto whole = [](double v) { return static_cast<int>(std::clamp<long long>(even_round(v), -1'000'000, 1'000'000)); };
  // Each edge rounded on its own: every edge within half a pixel of the
  // page's, where rounding the size apart could put the far ones a pixel off.
  const int left = whole(origin.first + rect.x * scale), top = whole(origin.second + rect.y * scale);
  const int right = whole(origin.first + (rect.x + rect.width) * scale);
  const int bottom = whole(origin.second + (rect.y + rect.height) * scale);
  return PixelRect{left, top, std::max(1, right - left), std::max(1, bottom - top)};
}

int layer_margin(double scale) { return static_cast<int>(even_round(kLayerMarginCss * scale)); }

PixelSize surface_size(double scale, PixelSize largest_screen) {
  const int margin = layer_margin(scale);
  return {largest_screen.first + 2 * margin, largest_screen.second + 2 * margin};
}

PlayerGeometry player_geometry(const PageRect& rect, double scale, PixelSize surface,
                               std::optional<PixelSize> rendered_box) {
  PlayerGeometry g;
  g.hole = hole_in_pixels({0, 0}, scale, rect);
  g.margin = layer_margin(scale);
  g.surface = surface;
  const auto [sl, sh] = surface;
  const long long ml = std::max(1, sl - 2 * g.margin), mh = std::max(1, sh - 2 * g.margin);
  const long long hl = g.hole.width, hh = g.hole.height;
  // The largest box of the hole's proportion; the cross products compared exactly.
  long long bl = 0, bh = 0;
  if (hl * mh >= hh * ml) {
    bl = ml;
    bh = std::max(
        1LL, std::min(mh, even_round(static_cast<double>(ml) * static_cast<double>(hh) / static_cast<double>(hl))));
  } else {
    bl = std::max(
        1LL, std::min(ml, even_round(static_cast<double>(mh) * static_cast<double>(hl) / static_cast<double>(hh))));
    bh = mh;
  }
  g.box = {static_cast<int>(bl), static_cast<int>(bh)};
  // Rounding a resized page changes the proportion a little: the box mpv
  // already drew serves, the layer's two scales take up the difference.
  if (rendered_box && std::abs(rendered_box->first - g.box.first) <= kBoxTolerancePx &&
      std::abs(rendered_box->second - g.box.second) <= kBoxTolerancePx)
    g.box = *rendered_box;
  auto share = [](double part, double whole) { return std::clamp(part / whole, 0.0, 0.98); };
  const double w = sl, h = sh, m = g.margin;
  g.margins = {share(m, w), share(m, h), share(w - m - g.box.first, w), share(h - m - g.box.second, h)};
  g.pose = pose_on_hole(g.box, g.hole, g.margin);
  return g;
}

Placement pose_on_hole(PixelSize box, const PixelRect& hole, int margin) {
  const double sx = static_cast<double>(hole.width) / box.first;
  const double sy = static_cast<double>(hole.height) / box.second;
  return Placement{hole.x - margin * sx,
                   hole.y - margin * sy,
                   static_cast<double>(box.first + 2 * margin),
                   static_cast<double>(box.second + 2 * margin),
                   sx,
                   sy,
                   static_cast<double>(margin)};
}

std::string rect_text(const PixelRect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
         std::to_string(r.height) + ")";
}

std::string size_text(PixelSize s) { return "(" + std::to_string(s.first) + ", " + std::to_string(s.second) + ")"; }

std::string scale_text(double sx, double sy) {
  return "(" + VideoEngine::number_text(sx) + ", " + VideoEngine::number_text(sy) + ")";
}

}  // namespace vesk::player
