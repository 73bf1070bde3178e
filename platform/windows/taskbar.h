#pragma once
// The main window's task-bar button on Windows: a flash that asks for the
// user's attention until the window comes to the front, and the progress
// the button shows (ITaskbarList3), for the page's commands
// flash_taskbar_icon and set_taskbar_progress.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/com_call.h"

namespace vesk::windows {

inline constexpr std::string_view kClsidTaskbarList = "56FDF344-FD6D-11D0-958A-006097C9A090";
inline constexpr std::string_view kIidTaskbarList3 = "EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF";

namespace slot {
inline constexpr std::size_t kTaskbarHrInit = 3;
inline constexpr std::size_t kTaskbarSetProgressValue = 9;
inline constexpr std::size_t kTaskbarSetProgressState = 10;
}  // namespace slot

// The button's progress states (TBPF_*).
inline constexpr std::uint32_t kTaskbarNoProgress = 0;
inline constexpr std::uint32_t kTaskbarIndeterminate = 1;
inline constexpr std::uint32_t kTaskbarNormal = 2;
inline constexpr std::uint32_t kTaskbarError = 4;
inline constexpr std::uint32_t kTaskbarPaused = 8;
// The progress value is given in these steps.
inline constexpr std::uint64_t kTaskbarProgressSteps = 1000;

// Laid out like FLASHWINFO.
struct FlashInfo {
  std::uint32_t size = sizeof(FlashInfo);
  void* hwnd = nullptr;
  std::uint32_t flags = 0;
  std::uint32_t count = 0;
  std::uint32_t timeout = 0;
};
static_assert(sizeof(void*) != 8 || sizeof(FlashInfo) == 32);

// FLASHW_TRAY | FLASHW_TIMERNOFG: the button flashes until the window comes
// to the front.
inline constexpr std::uint32_t kFlashUntilForeground = 0x2 | 0xC;

// FlashWindowEx of user32 (its answer is the window's former state, not a
// success).
using FlashWindowFn = ComBool(VESK_COMCALL*)(const FlashInfo* info);
// CoCreateInstance of ole32.
using CoCreateFn = HResult(VESK_COMCALL*)(const Guid* clsid, void* outer, std::uint32_t context, const Guid* iid,
                                          void** object);

struct TaskbarResult {
  bool ok = true;
  std::string error;  // empty when ok
};

// The state flag of the page's state name: "normal", "paused", "error",
// "indeterminate" or "none"; nothing for any other name.
std::optional<std::uint32_t> taskbar_state(std::string_view name);

// Flashes the task-bar button of `hwnd` until the window comes to the front.
// Not ok with "Window not found" for no window (0), or the failure's text
// when user32 cannot be reached (always off Windows without `flash`).
TaskbarResult flash_taskbar_icon(std::uintptr_t hwnd, FlashWindowFn flash = nullptr);

// Shows `progress` (0 to 1, clamped; NaN counts as 0) in the state `state`
// on the task-bar button of `hwnd`: the value in kTaskbarProgressSteps
// steps, then the state; "none" and "indeterminate" set the state alone (a
// value would turn them back to normal). Not ok with "Window not found",
// "Unknown progress state: <state>", or the failing call and its code
// ("CoCreateInstance : 0x…", "HrInit : 0x…", "SetProgressValue : 0x…",
// "SetProgressState : 0x…"). The object is made for the call on the calling
// thread, in its COM apartment, and released. `create` stands for
// CoCreateInstance (null: ole32's, with COM set up on the thread for the
// call).
TaskbarResult set_taskbar_progress(std::uintptr_t hwnd, double progress, std::string_view state,
                                   CoCreateFn create = nullptr);

}  // namespace vesk::windows
