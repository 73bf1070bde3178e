/*
 * Asks Windows to flash a window's task-bar button or to show progress on it, and hands refusals
 * back as text in a TaskbarResult. A flash is one user32 call; progress goes through a COM object
 * that lives only inside show_progress. Both entry points check the handle before they touch the
 * system, and their try blocks turn a missing library or export into an error result. The system
 * functions they look up stay in local statics for later calls.
 */
#include "platform/windows/taskbar.h"

#include <cmath>
#include <exception>

#include "platform/windows/com_apartment.h"
#include "platform/windows/com_reference.h"
#include "platform/windows/system_library.h"

namespace vesk::windows {

namespace {

constexpr std::uint32_t kClsctxInprocServer = 0x1;  // CLSCTX_INPROC_SERVER

// A failing call as "<call> : 0x…".
TaskbarResult refused(std::string_view call, HResult code) {
  return {false, std::string(call) + " : " + hresult_text(code)};
}

// The early returns keep NaN and out-of-range values away from llround. In between the value is
// rounded to the nearest step: 0.4567 gives 456.7, so 457 of 1000.
std::uint64_t progress_steps(double progress) {
  if (!(progress > 0.0)) return 0;  // NaN too
  if (progress >= 1.0) return kTaskbarProgressSteps;
  return static_cast<std::uint64_t>(std::llround(progress * static_cast<double>(kTaskbarProgressSteps)));
}

TaskbarResult show_progress(void* hwnd, std::uint64_t steps, std::uint32_t flag, CoCreateFn create) {
  const Guid clsid = parse_guid(kClsidTaskbarList);
  const Guid iid = parse_guid(kIidTaskbarList3);
  ComReference list;
  HResult made = create(&clsid, nullptr, kClsctxInprocServer, &iid, list.out());
  if (made < 0) return refused("CoCreateInstance", made);
  if (list.get() == nullptr) return {false, "CoCreateInstance : no object"};
  // HrInit has to succeed before the other methods of a task-bar list object may be used.
  HResult answer = com_call<HResult>(list.get(), slot::kTaskbarHrInit);
  if (answer < 0) return refused("HrInit", answer);
  if (flag != kTaskbarNoProgress && flag != kTaskbarIndeterminate) {
    answer = com_call<HResult>(list.get(), slot::kTaskbarSetProgressValue, hwnd, steps, kTaskbarProgressSteps);
    if (answer < 0) return refused("SetProgressValue", answer);
  }
  answer = com_call<HResult>(list.get(), slot::kTaskbarSetProgressState, hwnd, flag);
  if (answer < 0) return refused("SetProgressState", answer);
  return {};
}

}  // namespace

std::optional<std::uint32_t> taskbar_state(std::string_view name) {
  if (name == "normal") return kTaskbarNormal;
  if (name == "paused") return kTaskbarPaused;
  if (name == "error") return kTaskbarError;
  if (name == "indeterminate") return kTaskbarIndeterminate;
  if (name == "none") return kTaskbarNoProgress;
  return std::nullopt;
}

TaskbarResult flash_taskbar_icon(std::uintptr_t hwnd, FlashWindowFn flash) {
  if (hwnd == 0) return {false, "Window not found"};
  try {
    if (flash == nullptr) {
      // A lookup that throws leaves the static unset, so the next flash tries again; after a
      // success the pointer is reused.
      static const auto system_flash = system_function<FlashWindowFn>("user32", "FlashWindowEx");
      flash = system_flash;
    }
    FlashInfo info;
    info.hwnd = as_pointer(hwnd);
    info.flags = kFlashUntilForeground;
    flash(&info);
    return {};
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
}

TaskbarResult set_taskbar_progress(std::uintptr_t hwnd, double progress, std::string_view state, CoCreateFn create) {
  std::optional<std::uint32_t> flag = taskbar_state(state);
  if (!flag) return {false, "Unknown progress state: " + std::string(state)};
  if (hwnd == 0) return {false, "Window not found"};
  try {
    if (create != nullptr) return show_progress(as_pointer(hwnd), progress_steps(progress), *flag, create);
    static const auto system_create = system_function<CoCreateFn>("ole32", "CoCreateInstance");
    // Declared before the call so that it outlives the COM reference inside show_progress: the
    // object must be released while COM is still set up on the thread.
    ThreadApartment apartment;
    return show_progress(as_pointer(hwnd), progress_steps(progress), *flag, system_create);
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
}

}  // namespace vesk::windows
