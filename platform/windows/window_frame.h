#pragma once
// The main window's frame on Windows. The page draws its own title bar, so
// the system's is taken out of the client area while the system's sizing
// borders stay on the sides and at the bottom; the top edge, which the page
// now covers, resizes through a band the frame answers for (and through the
// page's own top band, which starts the same resizes). The border is
// coloured again at each activation, and a restore keeps the size the window
// had before it was minimised or maximised.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::windows {

// The frame's subclass of the window procedure.
inline constexpr std::uintptr_t kFrameSubclassId = 4318;

// Answers to WM_NCHITTEST.
inline constexpr int kHtClient = 1;
inline constexpr int kHtTop = 12;
inline constexpr int kHtTopLeft = 13;
inline constexpr int kHtTopRight = 14;

struct FrameEdge {
  std::string_view name;
  int hit_code = 0;
};
// The edges of the page's top band and the hit-test codes of their resizes.
inline constexpr std::array<FrameEdge, 3> kFrameEdges{
    {{"top", kHtTop}, {"topleft", kHtTopLeft}, {"topright", kHtTopRight}}};

// The hit-test code of an edge of kFrameEdges; nothing for any other name.
std::optional<int> frame_edge_code(std::string_view edge);

// A rectangle in screen pixels, right and bottom excluded.
struct FrameRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const FrameRect&) const = default;
};

// Where the point (x, y) of the window is, for WM_NCHITTEST:
// `system_answer`, what the system's own hit-testing found, unless the
// window is not maximised, the system found client area and the point lies
// less than `band` pixels below the window's top edge: then the top edge, or
// its left (right) corner less than twice `band` pixels from that side.
int frame_hit_test(const FrameRect& window, int x, int y, int band, bool maximized, int system_answer);

// The client rectangle of WM_NCCALCSIZE: the system's proposal (inside its
// side and bottom borders) with the window's own top instead of the title
// bar, lowered by `overhang` when the window is maximised (the part of a
// maximised window that lies above its screen).
FrameRect frame_client_rect(const FrameRect& system_client, int window_top, bool maximized, int overhang);

// While a restore is processed, a size change (`flags` of WINDOWPOS without
// SWP_NOSIZE) takes the held size; nothing changes without one.
struct HeldSize {
  int width = 0;
  int height = 0;
};
void hold_restored_size(const std::optional<HeldSize>& held, unsigned flags, int& width, int& height);

// The sizing frame plus the padded border at the window's DPI (96 when it
// reports 0): how far a maximised window overhangs its screen, and the
// height of the top band. 0 off Windows.
int frame_thickness(std::uintptr_t hwnd);

struct FrameCallbacks {
  // At each activation, with the window's handle: colours the border again.
  std::function<void(std::uintptr_t hwnd)> on_activate;
  // A failure inside the frame's window procedure, as
  // "_cadre_wndproc (0x<message in hex>) : <text>"; the message then takes
  // the system's course.
  std::function<void(const std::string& line)> log_error;
};

// Subclasses `hwnd` with the frame, on the window's own thread, and has the
// system compute the frame again. False when the system refuses (a second
// frame on one window included), and always off Windows. The frame goes
// with the window, or with remove_frameless.
bool install_frameless(std::uintptr_t hwnd, const FrameCallbacks& callbacks);
// Takes the frame off (on the window's thread); false when it had none.
bool remove_frameless(std::uintptr_t hwnd);

// Starts the system's resize of `hwnd` from the page's top band: the press
// of the left button at the cursor is posted to the window as a press on
// edge `edge` of kFrameEdges (after the page's capture of the mouse is
// released). False for another edge, no window (0), when the system refuses,
// and always off Windows.
bool start_edge_resize(std::uintptr_t hwnd, std::string_view edge);

}  // namespace vesk::windows
