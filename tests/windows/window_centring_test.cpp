// The main window centred at start in the work area of its monitor.
#include "platform/windows/window_centring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vesk::windows {
namespace {

using namespace std::chrono_literals;

// Half of the free space is added to the area's own left and top. With the task bar on the left
// that is 48 + (1872 - 1000) / 2 = 484. In the odd case 641 / 2 gives 320. A window larger than
// its area has negative free space and is put at the area's left top corner, here 10, 20, so that
// its title bar stays reachable.
TEST(WindowCentring, CentredInTheWorkAreaAndKeptInsideIt) {
  struct Case {
    const char* what;
    int width;
    int height;
    ScreenBox area;
    std::pair<int, int> origin;
  };
  const std::vector<Case> cases = {
      {"primary monitor, task bar below", 1280, 800, {0, 0, 1920, 1040}, {320, 120}},
      {"odd space rounds down", 1280, 799, {0, 0, 1921, 1040}, {320, 120}},
      {"task bar on the left", 1000, 600, {48, 0, 1920, 1080}, {484, 240}},
      {"monitor left of the primary", 800, 600, {-1920, 0, 0, 1040}, {-1360, 220}},
      {"monitor above the primary", 800, 600, {0, -1080, 1920, 0}, {560, -840}},
      {"exact fit", 1920, 1040, {0, 0, 1920, 1040}, {0, 0}},
      {"wider and taller than the area", 2560, 1600, {10, 20, 1930, 1060}, {10, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(centred_origin(c.width, c.height, c.area), c.origin) << c.what;
}

// Runs center_window_on_start with scripted handles and records its sleeps, moves and warnings.
// The lambdas capture this, so they are valid only while the Start lives, which run() guarantees
// by using them within one call.
struct Start {
  explicit Start(std::vector<std::uintptr_t> answers) : handles(std::move(answers)) {}
  std::vector<std::uintptr_t> handles;  // what each ask answers; the last one from then on
  std::size_t asked = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::uintptr_t> centred;
  bool centre_answer = true;
  std::vector<std::string> warnings;

  bool run() {
    // Only the sleep is replaced. The number of tries and the pause stay at their defaults, which
    // is what the tests below measure.
    HandleWait wait;
    wait.sleep = [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); };
    // The index stops at the last answer while asked goes on counting. handles must not be empty,
    // since size() - 1 would then wrap round to a huge index.
    return center_window_on_start([this] { return handles[std::min(asked++, handles.size() - 1)]; },
                                  [this](const std::string& line) { warnings.push_back(line); }, wait,
                                  [this](std::uintptr_t hwnd) {
                                    centred.push_back(hwnd);
                                    return centre_answer;
                                  });
  }
};

TEST(WindowCentring, TheStartWaitsForTheHandleThenCentresOnce) {
  // Ask 0, sleep, ask 0, sleep, ask 0x77, centre: three asks but only two sleeps.
  Start start({0, 0, 0x77});
  EXPECT_TRUE(start.run());
  EXPECT_EQ(start.asked, 3u);
  EXPECT_EQ(start.sleeps, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
  EXPECT_EQ(start.centred, (std::vector<std::uintptr_t>{0x77}));
  EXPECT_TRUE(start.warnings.empty());
}

TEST(WindowCentring, NoHandleWithinThirtyTriesOrARefusedMoveIsAWarning) {
  Start never({0});
  EXPECT_FALSE(never.run());
  EXPECT_EQ(never.asked, 30u);
  // One fewer than the asks: there is no pause after the last try, as nothing would follow it.
  EXPECT_EQ(never.sleeps.size(), 29u);
  EXPECT_TRUE(never.centred.empty());
  EXPECT_EQ(never.warnings, (std::vector<std::string>{"center_window_on_start: centrage impossible"}));

  Start refused({0x77});
  // The handle is there at the first ask, so nothing sleeps; the failure comes from the move alone
  // and gives the same warning as a missing handle.
  refused.centre_answer = false;
  EXPECT_FALSE(refused.run());
  EXPECT_TRUE(refused.sleeps.empty());
  EXPECT_EQ(refused.warnings, (std::vector<std::string>{"center_window_on_start: centrage impossible"}));
}

#if defined(_WIN32)
// A plain top-level window, hidden, where a start in the tray puts it.
class HiddenWindow {
 public:
  HiddenWindow(int width, int height) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VeskCentringTest";
    RegisterClassW(&window_class);
    // Without WS_VISIBLE the window is never shown, and -32000 puts it far off the usual screens,
    // so a correct position later can only come from the centring.
    hwnd_ = CreateWindowExW(0, L"VeskCentringTest", L"centring", WS_OVERLAPPEDWINDOW, -32000, -32000, width, height,
                            nullptr, nullptr, window_class.hInstance, nullptr);
  }
  // A copy would destroy the same window a second time.
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  ~HiddenWindow() {
    // The window has to go first: a class cannot be unregistered while one of its windows exists.
    // Unregistering lets the next HiddenWindow register the same name.
    DestroyWindow(hwnd_);
    UnregisterClassW(L"VeskCentringTest", GetModuleHandleW(nullptr));
  }
  std::uintptr_t handle() const { return reinterpret_cast<std::uintptr_t>(hwnd_); }
  RECT rect() const {
    RECT box{};
    GetWindowRect(hwnd_, &box);
    return box;
  }

 private:
  HWND hwnd_ = nullptr;
};

TEST(WindowCentring, TheSystemsWindowIsCentredInItsMonitorsWorkArea) {
  RECT work{};
  // SPI_GETWORKAREA describes the primary monitor, so the comparison below expects the parked
  // window to be assigned to that one.
  ASSERT_NE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0), 0);
  HiddenWindow window(640, 360);
  ASSERT_NE(window.handle(), 0u);
  std::optional<ScreenBox> area = window_work_area(window.handle());
  ASSERT_TRUE(area);
  EXPECT_EQ(*area, (ScreenBox{work.left, work.top, work.right, work.bottom}));

  std::vector<std::string> warnings;
  // No wait and no mover are passed, so this goes through the real window move.
  EXPECT_TRUE(center_window_on_start([&] { return window.handle(); },
                                     [&](const std::string& line) { warnings.push_back(line); }));
  EXPECT_TRUE(warnings.empty());
  RECT box = window.rect();
  // The size is checked as well as the place, because centring must move the window without
  // resizing it.
  EXPECT_EQ(box.right - box.left, 640);
  EXPECT_EQ(box.bottom - box.top, 360);
  EXPECT_EQ(box.left, work.left + (work.right - work.left - 640) / 2);
  EXPECT_EQ(box.top, work.top + (work.bottom - work.top - 360) / 2);
  // A start in the tray must stay in the tray: the move may not show the window.
  EXPECT_FALSE(IsWindowVisible(reinterpret_cast<HWND>(window.handle())));
  EXPECT_NE(GetActiveWindow(), reinterpret_cast<HWND>(window.handle())) << "the move activates nothing";
}

TEST(WindowCentring, AWindowThatIsGoneCannotBeCentred) {
  // Declared outside the block so that the handle's value outlives the window, giving a handle
  // that is not zero but no longer valid.
  std::uintptr_t gone = 0;
  {
    HiddenWindow window(100, 100);
    gone = window.handle();
  }
  EXPECT_FALSE(centre_window(gone));
  EXPECT_FALSE(centre_window(0));
  EXPECT_EQ(window_work_area(0), std::nullopt) << "no window is no monitor, not the nearest one";
}
#else
TEST(WindowCentring, NothingToCentreOffWindows) {
  // The handle is not zero, so the refusal cannot be put down to a missing window.
  EXPECT_FALSE(centre_window(0x77));
  EXPECT_EQ(window_work_area(0x77), std::nullopt);
}
#endif

}  // namespace
}  // namespace vesk::windows
