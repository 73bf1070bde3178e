/*
 * Replaces a window's title bar area with client area by subclassing its window procedure, and
 * works out the geometry that goes with it. The rectangle, hit-test and held-size functions are
 * plain arithmetic and compile on every platform; the Windows part feeds them from messages.
 * Installing hands a heap-allocated FrameData to the subclass, which passes it back with each
 * message until the frame is removed or the window is destroyed. Messages normally go to the
 * system's procedure as well, either before the frame adjusts the answer or after it has edited
 * the message's data.
 */
#include "platform/windows/window_frame.h"

#include <exception>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#endif

namespace vesk::windows {

std::optional<int> frame_edge_code(std::string_view edge) {
  for (const FrameEdge& known : kFrameEdges) {
    if (known.name == edge) return known.hit_code;
  }
  return std::nullopt;
}

int frame_hit_test(const FrameRect& window, int x, int y, int band, bool maximized, int system_answer) {
  // A band of 0, which frame_thickness gives on failure, switches the top edge off and leaves the
  // system's answer.
  if (maximized || system_answer != kHtClient || band <= 0) return system_answer;
  if (y < window.top || y >= window.top + band || x < window.left || x >= window.right) return system_answer;
  // With left 100, top 50, right 900 and band 8, rows 50 to 57 count: x below 116 is the top left
  // corner, x from 884 the top right one, the rest the top edge. In a window too narrow for both
  // corners the left one wins, being tested first.
  const int corner = 2 * band;
  if (x < window.left + corner) return kHtTopLeft;
  if (x >= window.right - corner) return kHtTopRight;
  return kHtTop;
}

FrameRect frame_client_rect(const FrameRect& system_client, int window_top, bool maximized, int overhang) {
  FrameRect client = system_client;
  // A maximised window whose top is -8 with an overhang of 8 gets a client top of 0, so the page
  // starts at the screen's edge instead of above it.
  client.top = window_top + (maximized ? overhang : 0);
  return client;
}

void hold_restored_size(const std::optional<HeldSize>& held, unsigned flags, int& width, int& height) {
  constexpr unsigned kNoSize = 0x0001;  // SWP_NOSIZE
  if (!held || (flags & kNoSize) != 0) return;
  width = held->width;
  height = held->height;
}

#if defined(_WIN32)
namespace {

using SubclassProcedure = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
using SetSubclassFn = BOOL(WINAPI*)(HWND, SubclassProcedure, UINT_PTR, DWORD_PTR);
using GetSubclassFn = BOOL(WINAPI*)(HWND, SubclassProcedure, UINT_PTR, DWORD_PTR*);
using RemoveSubclassFn = BOOL(WINAPI*)(HWND, SubclassProcedure, UINT_PTR);
using DefSubclassFn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

template <typename Function>
Function user32(const char* name) {
  return system_function<Function>("user32", name);
}

// The frame's system calls, loaded by name once.
struct FrameCalls {
  // A missing function makes the lookup throw and leaves the static in calls() unbuilt, so the
  // next call tries the whole set again. Callers therefore reach calls() inside a try.
  SetSubclassFn set_subclass = system_function<SetSubclassFn>("comctl32", "SetWindowSubclass");
  GetSubclassFn get_subclass = system_function<GetSubclassFn>("comctl32", "GetWindowSubclass");
  RemoveSubclassFn remove_subclass = system_function<RemoveSubclassFn>("comctl32", "RemoveWindowSubclass");
  DefSubclassFn default_procedure = system_function<DefSubclassFn>("comctl32", "DefSubclassProc");
  decltype(&::GetWindowRect) window_rect = user32<decltype(&::GetWindowRect)>("GetWindowRect");
  decltype(&::IsZoomed) zoomed = user32<decltype(&::IsZoomed)>("IsZoomed");
  decltype(&::IsIconic) iconic = user32<decltype(&::IsIconic)>("IsIconic");
  decltype(&::GetWindowPlacement) placement = user32<decltype(&::GetWindowPlacement)>("GetWindowPlacement");
  decltype(&::SetWindowPos) set_position = user32<decltype(&::SetWindowPos)>("SetWindowPos");
  decltype(&::PostMessageW) post_message = user32<decltype(&::PostMessageW)>("PostMessageW");
  decltype(&::ReleaseCapture) release_capture = user32<decltype(&::ReleaseCapture)>("ReleaseCapture");
  decltype(&::GetCursorPos) cursor_position = user32<decltype(&::GetCursorPos)>("GetCursorPos");
  decltype(&::GetSystemMetrics) metrics = user32<decltype(&::GetSystemMetrics)>("GetSystemMetrics");
};

const FrameCalls& calls() {
  static const FrameCalls loaded;
  return loaded;
}

// The DPI-aware metrics of Windows 10; older systems give the plain ones.
struct DpiCalls {
  UINT(WINAPI* window_dpi)(HWND) = nullptr;
  int(WINAPI* metrics_for_dpi)(int, UINT) = nullptr;
  DpiCalls() {
    try {
      window_dpi = user32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
      metrics_for_dpi = user32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    } catch (const OsError&) {
      // Both pointers are cleared even if only the second lookup failed, so frame_thickness can
      // test one of them to know that both are usable.
      window_dpi = nullptr;
      metrics_for_dpi = nullptr;
    }
  }
};

const DpiCalls& dpi_calls() {
  static const DpiCalls loaded;
  return loaded;
}

FrameRect frame_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
RECT system_rect(const FrameRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// What one framed window keeps; deleted with the frame.
struct FrameData {
  FrameCallbacks callbacks;
  // Set only while a restore command is being processed; the size messages sent during it re-enter
  // the frame and read it here.
  std::optional<HeldSize> held;
};

std::string failure_line(UINT message, const char* what) {
  std::ostringstream line;
  line << "_cadre_wndproc (0x" << std::hex << message << ") : " << what;
  return line.str();
}

// The size a restore of `hwnd` goes back to: its normal size when it is
// maximised, or minimised from its normal state.
std::optional<HeldSize> restore_target(HWND hwnd) {
  const bool iconic = calls().iconic(hwnd) != FALSE;
  if (!iconic && calls().zoomed(hwnd) == FALSE) return std::nullopt;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (calls().placement(hwnd, &placement) == FALSE) return std::nullopt;
  // This restore leads back to the maximised state, where forcing the normal size would be wrong.
  if (iconic && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0) return std::nullopt;
  const RECT& normal = placement.rcNormalPosition;
  // Only differences are used, so it does not matter that the placement may be in workspace rather
  // than screen coordinates: 100 to 1300 gives a width of 1200.
  return HeldSize{normal.right - normal.left, normal.bottom - normal.top};
}

// The frame's part of one message; `answer` holds the system's answer once
// the system has handled the message.
LRESULT frame_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, FrameData& frame,
                      std::optional<LRESULT>& answer) {
  const FrameCalls& system = calls();
  const auto handle = reinterpret_cast<std::uintptr_t>(hwnd);
  switch (message) {
    case WM_NCCALCSIZE: {
      // Without the flag, lparam points to a single RECT and not to NCCALCSIZE_PARAMS, so the
      // system handles it alone.
      if (wparam == FALSE) break;
      auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
      // Read before the default procedure runs, because that call overwrites the proposed window
      // rectangle with the client rectangle, title bar already taken off.
      const int window_top = sizes->rgrc[0].top;
      answer = system.default_procedure(hwnd, message, wparam, lparam);
      const bool maximized = system.zoomed(hwnd) != FALSE;
      const int overhang = maximized ? frame_thickness(handle) : 0;
      sizes->rgrc[0] = system_rect(frame_client_rect(frame_rect(sizes->rgrc[0]), window_top, maximized, overhang));
      return *answer;
    }
    case WM_NCHITTEST: {
      answer = system.default_procedure(hwnd, message, wparam, lparam);
      RECT window{};
      if (system.window_rect(hwnd, &window) == FALSE) return *answer;
      // The cast to short keeps the sign: on a monitor left of or above the primary one
      // coordinates are negative, and 0xFFF6 must read as -10, not 65526.
      const int x = static_cast<short>(LOWORD(lparam));
      const int y = static_cast<short>(HIWORD(lparam));
      return frame_hit_test(frame_rect(window), x, y, frame_thickness(handle), system.zoomed(hwnd) != FALSE,
                            static_cast<int>(*answer));
    }
    case WM_ACTIVATE: {
      answer = system.default_procedure(hwnd, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE && frame.callbacks.on_activate) frame.callbacks.on_activate(handle);
      return *answer;
    }
    case WM_SYSCOMMAND: {
      // The system uses the low four bits of the command for itself, so they are masked off before
      // comparing.
      if ((wparam & 0xFFF0) != SC_RESTORE) break;
      // Must be taken before the default procedure, while the window is still minimised or
      // maximised. That call restores the window and sends WM_WINDOWPOSCHANGING from within, so
      // the held size has to be in place by then and is dropped straight afterwards, leaving later
      // resizes free.
      frame.held = restore_target(hwnd);
      answer = system.default_procedure(hwnd, message, wparam, lparam);
      frame.held.reset();
      return *answer;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
      // Edits the WINDOWPOS in place, ahead of the default procedure below, so that the system
      // goes on with the held size.
      hold_restored_size(frame.held, position->flags, position->cx, position->cy);
      break;
    }
    default: break;
  }
  answer = system.default_procedure(hwnd, message, wparam, lparam);
  return *answer;
}

LRESULT CALLBACK frame_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR data) {
  auto* frame = reinterpret_cast<FrameData*>(data);
  const FrameCalls& system = calls();
  if (message == WM_NCDESTROY) {
    // The last message a window receives, hence the place to free the data. The subclass comes off
    // first, and `frame` is not touched after the delete.
    system.remove_subclass(hwnd, &frame_procedure, id);
    delete frame;
    return system.default_procedure(hwnd, message, wparam, lparam);
  }
  std::optional<LRESULT> answer;
  try {
    return frame_message(hwnd, message, wparam, lparam, *frame, answer);
  } catch (const std::exception& error) {
    // Nothing may leave a window procedure: the message takes the system's course.
    frame->held.reset();
    try {
      if (frame->callbacks.log_error) frame->callbacks.log_error(failure_line(message, error.what()));
    } catch (...) {
      // The log is the last resort here: a failing one leaves nothing to tell.
    }
  }
  // If the failure came after the system had handled the message, as with a throwing on_activate,
  // its answer is reused; calling the default procedure again would process the message twice.
  return answer ? *answer : system.default_procedure(hwnd, message, wparam, lparam);
}

}  // namespace

int frame_thickness(std::uintptr_t hwnd) {
  try {
    const DpiCalls& dpi = dpi_calls();
    if (dpi.window_dpi == nullptr) return calls().metrics(SM_CYSIZEFRAME) + calls().metrics(SM_CXPADDEDBORDER);
    UINT window_dpi = dpi.window_dpi(static_cast<HWND>(as_pointer(hwnd)));
    if (window_dpi == 0) window_dpi = 96;
    return dpi.metrics_for_dpi(SM_CYSIZEFRAME, window_dpi) + dpi.metrics_for_dpi(SM_CXPADDEDBORDER, window_dpi);
  } catch (const OsError&) {
    return 0;
  }
}

bool install_frameless(std::uintptr_t hwnd, const FrameCallbacks& callbacks) {
  if (hwnd == 0) return false;
  try {
    const FrameCalls& system = calls();
    auto window = static_cast<HWND>(as_pointer(hwnd));
    DWORD_PTR existing = 0;
    // Asked first because SetWindowSubclass with the same procedure and id succeeds and merely
    // replaces the data, which would leak the earlier FrameData.
    if (system.get_subclass(window, &frame_procedure, kFrameSubclassId, &existing) != FALSE) return false;
    auto* frame = new FrameData{callbacks, std::nullopt};
    if (system.set_subclass(window, &frame_procedure, kFrameSubclassId, reinterpret_cast<DWORD_PTR>(frame)) == FALSE) {
      // The window never took the pointer, so ownership is still here.
      delete frame;
      return false;
    }
    // SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE now, so the new frame applies without
    // waiting for a resize; the zeros are ignored because of the other flags.
    system.set_position(window, nullptr, 0, 0, 0, 0,
                        SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
  } catch (const OsError&) {
    return false;
  }
}

bool remove_frameless(std::uintptr_t hwnd) {
  if (hwnd == 0) return false;
  try {
    const FrameCalls& system = calls();
    auto window = static_cast<HWND>(as_pointer(hwnd));
    DWORD_PTR data = 0;
    // Fetches the FrameData pointer, which the removal does not return. It is deleted only once
    // the removal has succeeded, since a subclass still in place would go on using it.
    if (system.get_subclass(window, &frame_procedure, kFrameSubclassId, &data) == FALSE) return false;
    if (system.remove_subclass(window, &frame_procedure, kFrameSubclassId) == FALSE) return false;
    delete reinterpret_cast<FrameData*>(data);
    system.set_position(window, nullptr, 0, 0, 0, 0,
                        SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
  } catch (const OsError&) {
    return false;
  }
}

bool start_edge_resize(std::uintptr_t hwnd, std::string_view edge) {
  std::optional<int> code = frame_edge_code(edge);
  if (!code || hwnd == 0) return false;
  try {
    const FrameCalls& system = calls();
    POINT cursor{};
    system.cursor_position(&cursor);
    // Released before the press is posted, so that the system's sizing loop can take the mouse for
    // itself.
    system.release_capture();
    const auto point = static_cast<LPARAM>(MAKELONG(static_cast<short>(cursor.x), static_cast<short>(cursor.y)));
    // Posted rather than sent: the call returns before the resize begins, and true means only that
    // the message was queued.
    return system.post_message(static_cast<HWND>(as_pointer(hwnd)), WM_NCLBUTTONDOWN, static_cast<WPARAM>(*code),
                               point) != FALSE;
  } catch (const OsError&) {
    return false;
  }
}

#else

int frame_thickness(std::uintptr_t) { return 0; }
bool install_frameless(std::uintptr_t, const FrameCallbacks&) { return false; }
bool remove_frameless(std::uintptr_t) { return false; }
bool start_edge_resize(std::uintptr_t, std::string_view) { return false; }

#endif

}  // namespace vesk::windows
