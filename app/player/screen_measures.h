#pragma once
// Display measures in physical pixels, from any thread; a fixed value
// instead of a failure.
#include <utility>
#include <vector>

class QWidget;

namespace vesk::player {

// One screen as Qt gives it: logical size and device pixel ratio.
struct ScreenGeometry {
  double width = 0;
  double height = 0;
  double pixel_ratio = 1.0;
};

// The smallest size holding every screen (widest width, tallest height, each
// rounded half to even); 1920 x 1080 for no screen.
std::pair<int, int> largest_of(const std::vector<ScreenGeometry>& screens);
// largest_of the application's screens; 1920 x 1080 when they cannot be read.
std::pair<int, int> largest_screen();
// Physical pixels per CSS pixel of `window` (of the primary screen when
// null); 1.0 when it cannot be read.
double window_scale(QWidget* window = nullptr);

}  // namespace vesk::player
