#pragma once
// Where a window goes on Windows: centred in the work area (the screen less
// the task bar) of the monitor it is on, vertically when it changes height.

#include <cstdint>
#include <functional>
#include <optional>

namespace vesk::windows {

// A monitor's work area, top and bottom edges in physical pixels.
struct WorkArea {
  int top = 0;
  int bottom = 0;
};

// The work area of the monitor nearest to the point (x, y); nothing when the
// monitor cannot be read.
using WorkAreaAt = std::function<std::optional<WorkArea>(int x, int y)>;

// The system's answer (MonitorFromPoint, GetMonitorInfoW); nothing off
// Windows.
std::optional<WorkArea> work_area_at(int x, int y);

// A rectangle in physical pixels, right and bottom excluded.
struct ScreenBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const ScreenBox&) const = default;
};

// The whole work area of the monitor nearest to the window `hwnd`
// (MonitorFromWindow, GetMonitorInfoW); nothing when it cannot be read, and
// always off Windows.
std::optional<ScreenBox> window_work_area(std::uintptr_t hwnd);

// The start of a span `size` long centred in [low, high): inside it when it
// fits, at `low` when it does not.
int centred_span_start(int size, int low, int high);

// The top at which a window `height` pixels high is centred vertically in the
// work area of the monitor nearest to (current_x, current_y), kept inside that
// work area (its top edge when the window is taller); `current_y` unchanged
// when the monitor cannot be read. `area_at` stands for the system.
int resize_centered_y(int height, int current_x, int current_y, const WorkAreaAt& area_at = work_area_at);

}  // namespace vesk::windows
