/*
 * Reads screen sizes and pixel ratios on the GUI thread through on_gui() and hands plain numbers
 * back to the caller. An exception on the way ends in a fixed answer. The arithmetic stands apart
 * in largest_of(), which touches no Qt object.
 */
#include "app/player/screen_measures.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/core/ignore_error.h"
#include "app/player/gui_relay.h"

namespace vesk::player {

std::pair<int, int> largest_of(const std::vector<ScreenGeometry>& screens) {
  if (screens.empty()) return {1920, 1080};
  int width = 0, height = 0;
  // Width and height are maximised separately: 1920x1080 and 1080x1920 at ratio 1 give 1920x1920.
  // A width of 1366 at ratio 1.25 is 1707.5 and becomes 1708.
  for (const auto& s : screens) {
    width = std::max(width, static_cast<int>(std::nearbyint(s.width * s.pixel_ratio)));
    height = std::max(height, static_cast<int>(std::nearbyint(s.height * s.pixel_ratio)));
  }
  return {width, height};
}

std::pair<int, int> largest_screen() {
  try {
    return largest_of(on_gui([] {
      std::vector<ScreenGeometry> screens;
      for (QScreen* screen : QGuiApplication::screens()) {
        QRect g = screen->geometry();
        screens.push_back(
            {static_cast<double>(g.width()), static_cast<double>(g.height()), screen->devicePixelRatio()});
      }
      return screens;
    }));
  } catch (...) {
    ignore_error("no application or screen: the fixed size stands in");
    return {1920, 1080};
  }
}

double window_scale(QWidget* window) {
  try {
    return on_gui([window] {
      if (window) return window->devicePixelRatioF();
      QScreen* screen = QGuiApplication::primaryScreen();
      return screen ? screen->devicePixelRatio() : 1.0;
    });
  } catch (...) {
    ignore_error("no application or window: the scale of 1.0 stands in");
    return 1.0;
  }
}

}  // namespace vesk::player
