#pragma once
// Whether HDR (advanced colour) is switched on for the monitor that shows a
// window, read from the system's display configuration. Any doubt answers SDR.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#if defined(_WIN32)
#define VESK_WINAPI __stdcall
#else
#define VESK_WINAPI
#endif

namespace vesk::windows {

// Records laid out like the system's (4-byte fields, UTF-16 as char16_t).
struct Luid {
  std::uint32_t low_part;
  std::int32_t high_part;
};
struct DisplayConfigRational {
  std::uint32_t numerator;
  std::uint32_t denominator;
};
struct DisplayConfigPathSourceInfo {
  Luid adapter_id;
  std::uint32_t id;
  std::uint32_t mode_info_idx;
  std::uint32_t status_flags;
};
struct DisplayConfigPathTargetInfo {
  Luid adapter_id;
  std::uint32_t id;
  std::uint32_t mode_info_idx;
  std::uint32_t output_technology;
  std::uint32_t rotation;
  std::uint32_t scaling;
  DisplayConfigRational refresh_rate;
  std::uint32_t scan_line_ordering;
  std::int32_t target_available;
  std::uint32_t status_flags;
};
struct DisplayConfigPathInfo {
  DisplayConfigPathSourceInfo source_info;
  DisplayConfigPathTargetInfo target_info;
  std::uint32_t flags;
};
struct DisplayConfigDeviceInfoHeader {
  std::uint32_t type;
  std::uint32_t size;
  Luid adapter_id;
  std::uint32_t id;
};
struct DisplayConfigSourceDeviceName {
  DisplayConfigDeviceInfoHeader header;
  char16_t view_gdi_device_name[32];
};
struct DisplayConfigGetAdvancedColorInfo {
  DisplayConfigDeviceInfoHeader header;
  std::uint32_t value;
  std::uint32_t color_encoding;
  std::uint32_t bits_per_color_channel;
};
struct MonitorInfoExW {
  std::uint32_t cb_size;
  std::int32_t rc_monitor[4];
  std::int32_t rc_work[4];
  std::uint32_t dw_flags;
  char16_t sz_device[32];
};
// The system's mode record, passed only because the query requires it.
struct DisplayConfigModeInfo {
  std::uint8_t opaque[64];
};

static_assert(sizeof(Luid) == 8 && sizeof(DisplayConfigRational) == 8);
static_assert(sizeof(DisplayConfigPathSourceInfo) == 20 && offsetof(DisplayConfigPathSourceInfo, status_flags) == 16);
static_assert(sizeof(DisplayConfigPathTargetInfo) == 48);
static_assert(offsetof(DisplayConfigPathTargetInfo, refresh_rate) == 28);
static_assert(offsetof(DisplayConfigPathTargetInfo, target_available) == 40);
static_assert(offsetof(DisplayConfigPathTargetInfo, status_flags) == 44);
static_assert(sizeof(DisplayConfigPathInfo) == 72 && offsetof(DisplayConfigPathInfo, target_info) == 20);
static_assert(offsetof(DisplayConfigPathInfo, flags) == 68);
static_assert(sizeof(DisplayConfigDeviceInfoHeader) == 20 && offsetof(DisplayConfigDeviceInfoHeader, id) == 16);
static_assert(sizeof(DisplayConfigSourceDeviceName) == 84);
static_assert(offsetof(DisplayConfigSourceDeviceName, view_gdi_device_name) == 20);
static_assert(sizeof(DisplayConfigGetAdvancedColorInfo) == 32 &&
              offsetof(DisplayConfigGetAdvancedColorInfo, value) == 20);
static_assert(sizeof(MonitorInfoExW) == 104 && offsetof(MonitorInfoExW, sz_device) == 40);
static_assert(offsetof(MonitorInfoExW, dw_flags) == 36);
static_assert(sizeof(DisplayConfigModeInfo) == 64);

inline constexpr std::uint32_t kMonitorDefaultToNearest = 2;
inline constexpr std::uint32_t kQdcOnlyActivePaths = 2;
inline constexpr std::uint32_t kDeviceInfoGetSourceName = 1;
inline constexpr std::uint32_t kDeviceInfoGetAdvancedColorInfo = 9;
inline constexpr std::uint32_t kAdvancedColorEnabledBit = 2;

// The five user32 functions the detection calls.
struct User32Display {
  void*(VESK_WINAPI* monitor_from_window)(void* hwnd, std::uint32_t flags);
  std::int32_t(VESK_WINAPI* get_monitor_info)(void* monitor, MonitorInfoExW* info);
  std::int32_t(VESK_WINAPI* get_display_config_buffer_sizes)(std::uint32_t flags, std::uint32_t* paths,
                                                             std::uint32_t* modes);
  std::int32_t(VESK_WINAPI* query_display_config)(std::uint32_t flags, std::uint32_t* paths,
                                                  DisplayConfigPathInfo* path_array, std::uint32_t* modes,
                                                  DisplayConfigModeInfo* mode_array, void* topology);
  std::int32_t(VESK_WINAPI* display_config_get_device_info)(DisplayConfigDeviceInfoHeader* request);
};

// user32's functions, the library loaded by name on first use; throws OsError
// when one cannot be found (always so off Windows).
const User32Display& system_user32_display();

struct HdrAnswer {
  bool enabled = false;
  std::string monitor = "?";  // the monitor's device name, "?" when unknown
};

// Answers for the monitor nearest to `hwnd`. Never throws: a failure raised on
// the way (user32 missing included) is written to `warn` as "detection HDR
// ecran : <text>" and answers (false, "?"); refusals the system reports by a
// result code answer false silently.
HdrAnswer screen_is_hdr(std::uintptr_t hwnd, const std::function<const User32Display&()>& user32,
                        const std::function<void(const std::string&)>& warn);

}  // namespace vesk::windows
