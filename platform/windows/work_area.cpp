#include "platform/windows/work_area.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)
std::optional<WorkArea> work_area_at(int x, int y) {
  try {
    static const auto monitor_from_point = system_function<decltype(&::MonitorFromPoint)>("user32", "MonitorFromPoint");
    static const auto monitor_info = system_function<decltype(&::GetMonitorInfoW)>("user32", "GetMonitorInfoW");
    HMONITOR monitor = monitor_from_point(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr) return std::nullopt;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor_info(monitor, &info) == 0) return std::nullopt;
    return WorkArea{info.rcWork.top, info.rcWork.bottom};
  } catch (const OsError&) {
    return std::nullopt;
  }
}
#else
std::optional<WorkArea> work_area_at(int, int) { return std::nullopt; }
#endif

int resize_centered_y(int height, int current_x, int current_y, const WorkAreaAt& area_at) {
  std::optional<WorkArea> area;
  try {
    if (area_at) area = area_at(current_x, current_y);
  } catch (...) {
    area.reset();
  }
  if (!area || area->bottom <= area->top) return current_y;
  // 64-bit so that extreme heights cannot overflow the sums. A window that
  // fits never passes the bottom edge once centred; a taller one keeps its
  // title at the top edge.
  const long long top = area->top;
  const long long centred = top + (static_cast<long long>(area->bottom) - top - height) / 2;
  return static_cast<int>(std::max(top, centred));
}

}  // namespace vesk::windows
