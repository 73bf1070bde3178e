// The main window's own frame: the title bar taken out, the top edge's
// resizes, the border at each activation and the size kept by a restore.
#include "platform/windows/window_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "tests/windows/test_window.h"
#endif

namespace vesk::windows {
namespace {

// System hit codes that the frame has to hand back unchanged, spelled out so that the tests build
// without the Windows headers.
constexpr int kHtLeft = 10;
constexpr int kHtCaption = 2;

// Only the top edge and its two corners have a code, since the system's own borders still resize
// the other sides. Names are matched exactly, so "Top" is unknown.
TEST(WindowFrame, TheTopEdgesOfThePagesBand) {
  EXPECT_EQ(frame_edge_code("top"), 12);
  EXPECT_EQ(frame_edge_code("topleft"), 13);
  EXPECT_EQ(frame_edge_code("topright"), 14);
  EXPECT_EQ(frame_edge_code("left"), std::nullopt);
  EXPECT_EQ(frame_edge_code("Top"), std::nullopt);
  EXPECT_EQ(kFrameSubclassId, 4318u);
}

TEST(WindowFrame, HitTestingGivesTheTopEdgeAndItsCornersInTheBand) {
  // Right and bottom lie just outside the window: its columns are 100 to 899 and its rows 50 to
  // 649.
  const FrameRect window{100, 50, 900, 650};  // 800 x 600
  constexpr int kBand = 8;
  struct Case {
    const char* what;
    int x;
    int y;
    bool maximized;
    int system;
    int code;
  };
  // With a band of 8 the top rows are 50 to 57, and each corner takes 16 columns: 100 to 115 on
  // the left, 884 to 899 on the right. Only a point that the system calls client area is changed;
  // any other answer passes through, even inside the band.
  const std::vector<Case> cases = {
      {"top edge, middle", 500, 50, false, kHtClient, kHtTop},
      {"last row of the band", 500, 57, false, kHtClient, kHtTop},
      {"first row below the band", 500, 58, false, kHtClient, kHtClient},
      {"top-left corner", 100, 50, false, kHtClient, kHtTopLeft},
      {"left corner's last column", 115, 52, false, kHtClient, kHtTopLeft},
      {"just right of the left corner", 116, 52, false, kHtClient, kHtTop},
      {"top-right corner", 899, 50, false, kHtClient, kHtTopRight},
      {"right corner's first column", 884, 52, false, kHtClient, kHtTopRight},
      {"just left of the right corner", 883, 52, false, kHtClient, kHtTop},
      {"maximised: the band is page", 500, 50, true, kHtClient, kHtClient},
      {"the system's own border stays", 100, 300, false, kHtLeft, kHtLeft},
      {"a system answer in the band stays", 500, 50, false, kHtCaption, kHtCaption},
      {"above the window", 500, 49, false, kHtClient, kHtClient},
      {"beside the window", 900, 52, false, kHtClient, kHtClient},
      {"left of the window", 99, 52, false, kHtClient, kHtClient},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_hit_test(window, c.x, c.y, kBand, c.maximized, c.system), c.code) << c.what;
  }
  // A thickness of 0 leaves no row for the band, so even the window's first row stays client area.
  EXPECT_EQ(frame_hit_test(window, 500, 50, 0, false, kHtClient), kHtClient) << "no band";
}

TEST(WindowFrame, TheClientAreaTakesTheTitleBarsPlace) {
  const FrameRect system{108, 81, 892, 642};  // inside the system's borders and title bar
  // Only the top changes, from 81 below the title bar to the window's own 50. The sides and the
  // bottom keep the system's values, and with them the borders that resize there.
  EXPECT_EQ(frame_client_rect(system, 50, false, 8), (FrameRect{108, 50, 892, 642}));
  // A maximised window overhangs its screen: its top goes down by that much.
  EXPECT_EQ(frame_client_rect(system, -8, true, 8), (FrameRect{108, 0, 892, 642}));
}

TEST(WindowFrame, ARestoreHoldsTheSizeTheWindowHad) {
  constexpr unsigned kNoSize = 0x0001;
  int width = 1920;
  int height = 1040;
  // The held 1280 x 800 replaces the proposed 1920 x 1040 in place, through the two references.
  hold_restored_size(HeldSize{1280, 800}, 0, width, height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  width = 300;
  height = 200;
  // With the no-size flag the width and height carry no request, so they are left as they are.
  hold_restored_size(HeldSize{1280, 800}, kNoSize, width, height);
  EXPECT_EQ(width, 300);
  // With no held size there is nothing to restore, and the proposed values stand.
  hold_restored_size(std::nullopt, 0, width, height);
  EXPECT_EQ(height, 200);
}

#if defined(_WIN32)
// A plain overlapped window with the system's title bar and borders; the
// messages it receives after the frame are counted.
class OverlappedWindow {
 public:
  OverlappedWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &OverlappedWindow::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VeskFrameTest";
    RegisterClassW(&window_class);
    // Created without WS_VISIBLE; the place and size are the 100, 50 and 800 x 600 that the tests
    // below count on.
    hwnd_ = CreateWindowExW(0, L"VeskFrameTest", L"frame", WS_OVERLAPPEDWINDOW, 100, 50, 800, 600, nullptr, nullptr,
                            window_class.hInstance, nullptr);
  }
  OverlappedWindow(const OverlappedWindow&) = delete;
  OverlappedWindow& operator=(const OverlappedWindow&) = delete;
  ~OverlappedWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    UnregisterClassW(L"VeskFrameTest", GetModuleHandleW(nullptr));
  }
  HWND hwnd() const { return hwnd_; }
  std::uintptr_t handle() const { return reinterpret_cast<std::uintptr_t>(hwnd_); }
  RECT window_rect() const {
    RECT box{};
    GetWindowRect(hwnd_, &box);
    return box;
  }
  // The client area in screen pixels.
  RECT client_rect() const {
    RECT box{};
    GetClientRect(hwnd_, &box);
    // A RECT is laid out as two POINTs, so both corners are converted in one call; the null target
    // stands for the screen.
    MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&box), 2);
    return box;
  }
  // Asks the window as the system would, with a screen point packed into two 16-bit halves.
  // SendMessageW returns the answer directly, after the installed frame has had its say.
  int hit(int x, int y) const {
    return static_cast<int>(
        SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(static_cast<short>(x), static_cast<short>(y))));
  }
  // Static because the window procedure has no object to store it in. It is shared by all windows
  // of this class, so a test must clear it before counting.
  static inline std::vector<WPARAM> presses;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCLBUTTONDOWN) {
      presses.push_back(wparam);
      return 0;  // no resize loop in a test
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  HWND hwnd_ = nullptr;
};

TEST(WindowFrame, TheSystemsWindowLosesItsTitleBarAndResizesFromItsTopBand) {
  OverlappedWindow window;
  ASSERT_NE(window.hwnd(), nullptr);
  // Taken before the frame is installed, as the reference for what may change and what must come
  // back.
  const RECT system_client = window.client_rect();
  ASSERT_GT(system_client.top, window.window_rect().top) << "the system's title bar";

  std::vector<std::uintptr_t> activated;
  ASSERT_TRUE(install_frameless(window.handle(), {[&](std::uintptr_t hwnd) { activated.push_back(hwnd); }, {}}));
  // The refused second call must not disturb the first frame: the activation callback given above
  // is still the one expected to run below.
  EXPECT_FALSE(install_frameless(window.handle(), {})) << "one frame per window";
  const RECT box = window.window_rect();
  const RECT client = window.client_rect();
  EXPECT_EQ(client.top, box.top);
  // Left, right and bottom equal the system's own client area, so only the title bar has been
  // given up.
  EXPECT_EQ(client.left, system_client.left);
  EXPECT_EQ(client.right, system_client.right);
  EXPECT_EQ(client.bottom, system_client.bottom);

  const int band = frame_thickness(window.handle());
  ASSERT_GT(band, 0);
  const int middle = (box.left + box.right) / 2;
  EXPECT_EQ(window.hit(middle, box.top), kHtTop);
  // The band covers the rows from top to top + band - 1; the next row already belongs to the page.
  EXPECT_EQ(window.hit(middle, box.top + band - 1), kHtTop);
  EXPECT_EQ(window.hit(middle, box.top + band), kHtClient);
  // Measured from the client area, not from the window's edge, because the system's side border
  // lies between the two and gives its own answer.
  EXPECT_EQ(window.hit(client.left, box.top), kHtTopLeft);
  EXPECT_EQ(window.hit(client.right - 1, box.top + 1), kHtTopRight);
  EXPECT_EQ(window.hit(middle, (box.top + box.bottom) / 2), kHtClient);
  EXPECT_EQ(window.hit(box.left, (box.top + box.bottom) / 2), kHtLeft) << "the system's side border";

  // The system's own handling of an activation may activate the window
  // once more: each activation colours the border, a deactivation does not.
  SendMessageW(window.hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
  ASSERT_FALSE(activated.empty());
  for (std::uintptr_t hwnd : activated) EXPECT_EQ(hwnd, window.handle());
  // Emptied so that the check after the deactivation sees only what that message caused.
  activated.clear();
  SendMessageW(window.hwnd(), WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_TRUE(activated.empty());

  EXPECT_TRUE(remove_frameless(window.handle()));
  // Nothing is left to remove the second time, which is answered with false and not treated as an
  // error.
  EXPECT_FALSE(remove_frameless(window.handle()));
  EXPECT_EQ(window.client_rect().top, system_client.top) << "the title bar is back";
}

TEST(WindowFrame, AWindowLeftOfAndAboveThePrimaryScreenResizesFromItsTopBand) {
  // The point of the message carries signed coordinates: a monitor left of
  // or above the primary one has negative ones.
  OverlappedWindow window;
  ASSERT_TRUE(install_frameless(window.handle(), {}));
  // SWP_NOSIZE makes the two zeros for the size ignored, so the window is only moved.
  ASSERT_NE(SetWindowPos(window.hwnd(), nullptr, -1500, -900, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE), 0);
  const RECT box = window.window_rect();
  // The hit tests mean nothing unless the system really left the window at the negative position.
  ASSERT_EQ(box.left, -1500);
  ASSERT_EQ(box.top, -900);
  const int band = frame_thickness(window.handle());
  const int middle = (box.left + box.right) / 2;
  // In the 16-bit half of the message -1500 is stored as 64036. Read without its sign, the point
  // would lie far right of the window and the band would never be hit.
  EXPECT_EQ(window.hit(middle, box.top), kHtTop);
  EXPECT_EQ(window.hit(window.client_rect().left, box.top + 1), kHtTopLeft);
  EXPECT_EQ(window.hit(middle, box.top + band), kHtClient);
}

TEST(WindowFrame, ARestoreFromTheTaskBarKeepsTheNormalSize) {
  OverlappedWindow window;
  ASSERT_TRUE(install_frameless(window.handle(), {}));
  // Minimises without activating, so that the test does not take the focus.
  ShowWindow(window.hwnd(), SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(IsIconic(window.hwnd()));
  // Sent, not posted, so the restore is finished when the call returns and the size can be read at
  // once.
  SendMessageW(window.hwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(window.hwnd()));
  const RECT box = window.window_rect();
  EXPECT_EQ(box.right - box.left, 800);
  EXPECT_EQ(box.bottom - box.top, 600);
}

TEST(WindowFrame, OnlyARestoreHoldsTheSize) {
  OverlappedWindow window;
  ASSERT_TRUE(install_frameless(window.handle(), {}));
  ShowWindow(window.hwnd(), SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(IsIconic(window.hwnd()));
  // Leaves the minimised state like a restore does, but the size held for a restore must not be
  // applied here: it would leave an 800 x 600 window.
  SendMessageW(window.hwnd(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  ASSERT_TRUE(IsZoomed(window.hwnd()));
  // A maximise from the task bar is no restore: the window fills its screen.
  RECT work{};
  ASSERT_NE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0), 0);
  const RECT box = window.window_rect();
  // At least, not equal: a maximised window overhangs its work area by its borders.
  EXPECT_GE(box.right - box.left, work.right - work.left);
  EXPECT_GE(box.bottom - box.top, work.bottom - work.top);
}

TEST(WindowFrame, ThePagesTopBandStartsTheSystemsResize) {
  OverlappedWindow window;
  // Presses from an earlier test in the same process would spoil the count.
  OverlappedWindow::presses.clear();
  EXPECT_TRUE(start_edge_resize(window.handle(), "topleft"));
  EXPECT_TRUE(start_edge_resize(window.handle(), "top"));
  EXPECT_TRUE(start_edge_resize(window.handle(), "topright"));
  EXPECT_FALSE(start_edge_resize(window.handle(), "bottom"));
  EXPECT_FALSE(start_edge_resize(0, "top"));
  // The presses arrive through the message loop, so it has to run before they can be compared.
  // They must come in the order of the calls: 13 for top left, 12 for top, 14 for top right.
  EXPECT_TRUE(test::TestWindow::pump([] { return OverlappedWindow::presses.size() >= 3; }));
  EXPECT_EQ(OverlappedWindow::presses, (std::vector<WPARAM>{13, 12, 14}));
}
#else
TEST(WindowFrame, NoFrameOffWindows) {
  EXPECT_FALSE(install_frameless(0x77, {}));
  EXPECT_FALSE(remove_frameless(0x77));
  EXPECT_FALSE(start_edge_resize(0x77, "top"));
  // 0 is also the thickness at which the hit test above finds no band.
  EXPECT_EQ(frame_thickness(0x77), 0);
}
#endif

}  // namespace
}  // namespace vesk::windows
