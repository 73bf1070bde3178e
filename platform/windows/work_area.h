#pragma once
// Where a window that changes height goes on Windows: centred vertically in
// the work area (the screen less the task bar) of the monitor it is on.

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

// The top at which a window `height` pixels high is centred vertically in the
// work area of the monitor nearest to (current_x, current_y), kept inside that
// work area (its top edge when the window is taller); `current_y` unchanged
// when the monitor cannot be read. `area_at` stands for the system.
int resize_centered_y(int height, int current_x, int current_y, const WorkAreaAt& area_at = work_area_at);

}  // namespace vesk::windows
