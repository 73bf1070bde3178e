#include "platform/windows/work_area.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)
namespace {

// The work area of a monitor; nothing when the system gives none.
std::optional<ScreenBox> monitor_work_area(HMONITOR monitor) {
  static const auto monitor_info = system_function<decltype(&::GetMonitorInfoW)>("user32", "GetMonitorInfoW");
  if (monitor == nullptr) return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor_info(monitor, &info) == 0) return std::nullopt;
  return ScreenBox{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

}  // namespace

std::optional<WorkArea> work_area_at(int x, int y) {
  try {
    static const auto monitor_from_point = system_function<decltype(&::MonitorFromPoint)>("user32", "MonitorFromPoint");
    std::optional<ScreenBox> area = monitor_work_area(monitor_from_point(POINT{x, y}, MONITOR_DEFAULTTONEAREST));
    if (!area) return std::nullopt;
    return WorkArea{area->top, area->bottom};
  } catch (const OsError&) {
    return std::nullopt;
  }
}

std::optional<ScreenBox> window_work_area(std::uintptr_t hwnd) {
  if (hwnd == 0) return std::nullopt;
  try {
    static const auto monitor_from_window =
        system_function<decltype(&::MonitorFromWindow)>("user32", "MonitorFromWindow");
    return monitor_work_area(monitor_from_window(static_cast<HWND>(as_pointer(hwnd)), MONITOR_DEFAULTTONEAREST));
  } catch (const OsError&) {
    return std::nullopt;
  }
}
#else
std::optional<WorkArea> work_area_at(int, int) { return std::nullopt; }
std::optional<ScreenBox> window_work_area(std::uintptr_t) { return std::nullopt; }
#endif

int centred_span_start(int size, int low, int high) {
  // 64-bit so that extreme sizes cannot overflow the sums.
  const long long centred = low + (static_cast<long long>(high) - low - size) / 2;
  return static_cast<int>(std::max<long long>(low, centred));
}

int resize_centered_y(int height, int current_x, int current_y, const WorkAreaAt& area_at) {
  std::optional<WorkArea> area;
  try {
    if (area_at) area = area_at(current_x, current_y);
  } catch (...) {
    area.reset();
  }
  if (!area || area->bottom <= area->top) return current_y;
  // A window that fits never passes the bottom edge once centred; a taller
  // one keeps its title at the top edge.
  return centred_span_start(height, area->top, area->bottom);
}

}  // namespace vesk::windows
