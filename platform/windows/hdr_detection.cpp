/*
 * Finds the monitor nearest a window, then searches the active display paths for the one whose
 * source has the same device name, and reads the advanced-colour state of that path's target. The
 * name is the only link between the two system views. The function table comes from a callable, so
 * tests or callers can supply their own. Once the monitor is named, later refusals keep that name
 * and leave the answer false.
 */
#include "platform/windows/hdr_detection.h"

#include <exception>
#include <vector>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"

namespace vesk::windows {
namespace {

HdrAnswer detect(std::uintptr_t hwnd, const User32Display& user32) {
  void* monitor = user32.monitor_from_window(as_pointer(hwnd), kMonitorDefaultToNearest);
  if (monitor == nullptr) return {};
  MonitorInfoExW info{};
  // Must be set before the call: the size tells the system this is the extended record, with room
  // for the device name.
  info.cb_size = sizeof info;
  if (user32.get_monitor_info(monitor, &info) == 0) return {};
  HdrAnswer answer{false, from_utf16(info.sz_device, std::size(info.sz_device))};

  std::uint32_t path_count = 0;
  std::uint32_t mode_count = 0;
  if (user32.get_display_config_buffer_sizes(kQdcOnlyActivePaths, &path_count, &mode_count) != 0) return answer;
  std::vector<DisplayConfigPathInfo> paths(path_count);
  std::vector<DisplayConfigModeInfo> modes(mode_count);
  // A configuration that grew since the size query is refused; no retry.
  if (user32.query_display_config(kQdcOnlyActivePaths, &path_count, paths.data(), &mode_count, modes.data(), nullptr) !=
      0) {
    return answer;
  }
  // The query rewrites path_count with the number it filled in; the clamp keeps the loop inside
  // the vector.
  if (path_count > paths.size()) path_count = static_cast<std::uint32_t>(paths.size());

  for (std::uint32_t i = 0; i < path_count; ++i) {
    const DisplayConfigPathInfo& path = paths[i];
    DisplayConfigSourceDeviceName source{};
    source.header = {kDeviceInfoGetSourceName, sizeof source, path.source_info.adapter_id, path.source_info.id};
    // An unnamed source only rules out this path, so the search goes on; a refusal after the name
    // has matched ends it.
    if (user32.display_config_get_device_info(&source.header) != 0) continue;
    if (from_utf16(source.view_gdi_device_name, std::size(source.view_gdi_device_name)) != answer.monitor) continue;
    DisplayConfigGetAdvancedColorInfo colour{};
    colour.header = {kDeviceInfoGetAdvancedColorInfo, sizeof colour, path.target_info.adapter_id, path.target_info.id};
    if (user32.display_config_get_device_info(&colour.header) != 0) return answer;
    // Only bit 1 counts: a value of 3 gives true, a value of 1 gives false.
    answer.enabled = (colour.value & kAdvancedColorEnabledBit) != 0;
    return answer;
  }
  return answer;
}

}  // namespace

const User32Display& system_user32_display() {
  // Built once; if a lookup throws, the static stays uninitialised and the next call tries again.
  static const User32Display table{
      system_function<decltype(User32Display::monitor_from_window)>("user32", "MonitorFromWindow"),
      system_function<decltype(User32Display::get_monitor_info)>("user32", "GetMonitorInfoW"),
      system_function<decltype(User32Display::get_display_config_buffer_sizes)>("user32",
                                                                                "GetDisplayConfigBufferSizes"),
      system_function<decltype(User32Display::query_display_config)>("user32", "QueryDisplayConfig"),
      system_function<decltype(User32Display::display_config_get_device_info)>("user32", "DisplayConfigGetDeviceInfo"),
  };
  return table;
}

HdrAnswer screen_is_hdr(std::uintptr_t hwnd, const std::function<const User32Display&()>& user32,
                        const std::function<void(const std::string&)>& warn) {
  try {
    // user32() is called inside the try so that a failed library load is also reported through
    // `warn`.
    return detect(hwnd, user32());
  } catch (const std::exception& e) {
    if (warn) warn(std::string("detection HDR ecran : ") + e.what());
  } catch (...) {
    if (warn) warn("detection HDR ecran : unknown failure");
  }
  return {};
}

}  // namespace vesk::windows
