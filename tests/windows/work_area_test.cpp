// Vertical centring of a window in the work area of its monitor.
#include "platform/windows/work_area.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vesk::windows {
namespace {

// Builds a lookup that answers every point with the same area and, when asked is given, logs each
// point it was queried for. The lambda copies the pointer, not the vector, so the vector must
// outlive the returned lookup.
WorkAreaAt fixed(std::optional<WorkArea> area, std::vector<std::pair<int, int>>* asked = nullptr) {
  return [area, asked](int x, int y) {
    if (asked != nullptr) asked->emplace_back(x, y);
    return area;
  };
}

TEST(ResizeCenteredY, CentresInTheWorkAreaAndKeepsInsideIt) {
  struct Case {
    const char* what;
    WorkArea area;
    int height;
    int expected;
  };
  // Expected is top + (bottom - top - height) / 2: for the second monitor, 1080 + (1040 - 440) / 2
  // = 1380. In the last row that formula would give 40 - 230 = -190, above the work area, so the
  // result is held at the top, 40.
  const std::vector<Case> cases = {
      {"centred", {0, 1040}, 640, 200},
      {"odd space rounds down", {0, 1041}, 640, 200},
      {"second monitor below the first", {1080, 2120}, 440, 1380},
      {"monitor above the primary", {-1040, 0}, 240, -640},
      {"exact fit", {40, 1080}, 1040, 40},
      {"taller than the work area keeps the top edge", {40, 1080}, 1500, 40},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> asked;
    EXPECT_EQ(resize_centered_y(c.height, 300, 77, fixed(c.area, &asked)), c.expected) << c.what;
    // Requires exactly one lookup, made at the window's own x and current y, since that point
    // selects the monitor.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{300, 77}})) << c.what;
  }
}

TEST(ResizeCenteredY, AMonitorThatCannotBeReadLeavesTheWindowWhereItIs) {
  EXPECT_EQ(resize_centered_y(600, 10, 123, fixed(std::nullopt)), 123);
  // An area of zero height counts as unreadable, so y stays 123 instead of moving to 500.
  EXPECT_EQ(resize_centered_y(600, 10, 123, fixed(WorkArea{500, 500})), 123);
  EXPECT_EQ(resize_centered_y(600, 10, 123,
                              [](int, int) -> std::optional<WorkArea> { throw std::runtime_error("no monitor"); }),
            123);
  EXPECT_EQ(resize_centered_y(600, 10, 123, WorkAreaAt{}), 123);
}

#if defined(_WIN32)
TEST(ResizeCenteredY, TheSystemsPrimaryWorkArea) {
  RECT work{};
  ASSERT_NE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0), 0);
  // A 100-pixel window must fit with room to spare, or the centring formula checked below would
  // not apply.
  ASSERT_GT(work.bottom - work.top, 100);
  // One pixel in from the corner keeps the point inside the primary work area.
  std::optional<WorkArea> area = work_area_at(work.left + 1, work.top + 1);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->top, work.top);
  EXPECT_EQ(area->bottom, work.bottom);
  EXPECT_EQ(resize_centered_y(100, work.left + 1, work.top + 1), work.top + (work.bottom - work.top - 100) / 2);
}
#else
TEST(ResizeCenteredY, NoMonitorOffWindows) {
  EXPECT_EQ(work_area_at(0, 0), std::nullopt);
  // With no lookup passed, the default one finds no monitor here, so the current y comes back.
  EXPECT_EQ(resize_centered_y(600, 0, 55), 55);
}
#endif

}  // namespace
}  // namespace vesk::windows
