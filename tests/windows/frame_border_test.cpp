// The main window's border colour through the window manager.
#include "platform/windows/frame_border.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/windows/fake_dwm.h"

#if defined(_WIN32)
#include "tests/windows/test_window.h"
#endif

namespace vesk::windows {
namespace {

using test::DwmCall;
using test::FakeDwm;

// A COLORREF has blue in the high byte: 44, 45 and 46 pack to 0x2C2D2E, which is red 46, green 45,
// blue 44.
constexpr std::uint32_t kVeil = 44 * 65536 + 45 * 256 + 46;
constexpr std::uint32_t kPlayer = 0x0E0C0B;

TEST(FrameBorder, ThePlayerThenTheVeilThenTheScheme) {
  struct Case {
    const char* what;
    FrameColours colours;
    std::uint32_t colour;
  };
  // The player's colour wins over the veil, and the scheme counts only when both are nullopt. The
  // scheme is compared with letter case, so "Dark" falls to the light answer.
  const std::vector<Case> cases = {
      {"light page", {"light", std::nullopt, std::nullopt}, kDwmwaColorNone},
      {"dark page", {"dark", std::nullopt, std::nullopt}, kBorderBackground},
      {"unknown scheme reads as light", {"Dark", std::nullopt, std::nullopt}, kDwmwaColorNone},
      {"a viewer veils the page", {"light", kVeil, std::nullopt}, kVeil},
      {"the player's video shows", {"light", std::nullopt, kPlayer}, kPlayer},
      {"the player over a veil", {"dark", kVeil, kPlayer}, kPlayer},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_border_colour(c.colours), c.colour) << c.what;
  // Pinned as plain numbers because the window manager reads them as such: a changed constant
  // would still agree with the table above.
  EXPECT_EQ(kBorderBackground, 0x212424u);
  EXPECT_EQ(kDwmwaBorderColor, 34u);
  EXPECT_EQ(kDwmwaCloak, 13u);
  EXPECT_EQ(kDwmwaColorNone, 0xFFFFFFFEu);
}

TEST(FrameBorder, TheColourIsTheWindowsBorderAttribute) {
  // The recorder is one static object shared by the tests, so it is cleared first. The reset at
  // the end keeps the refusal set below from reaching a later test.
  FakeDwm::reset();
  EXPECT_TRUE(apply_frame_border(0x5150, {"dark", std::nullopt, std::nullopt}, &FakeDwm::set));
  EXPECT_TRUE(apply_frame_border(0x5150, {"light", kVeil, std::nullopt}, &FakeDwm::set));
  // The calls must match in order and in each field; 4 is the byte size of a COLORREF.
  EXPECT_EQ(FakeDwm::taken(), (std::vector<DwmCall>{{0x5150, kDwmwaBorderColor, kBorderBackground, 4},
                                                    {0x5150, kDwmwaBorderColor, kVeil, 4}}));

  // No window: nothing is asked. A refusal (E_INVALIDARG) is false.
  FakeDwm::reset(static_cast<HResult>(0x80070057));
  EXPECT_FALSE(apply_frame_border(0, {"dark", std::nullopt, std::nullopt}, &FakeDwm::set));
  EXPECT_TRUE(FakeDwm::taken().empty());
  EXPECT_FALSE(apply_frame_border(0x5150, {"dark", std::nullopt, std::nullopt}, &FakeDwm::set));
  // One recorded call shows that this false came from the window manager's answer and not from an
  // early return.
  EXPECT_EQ(FakeDwm::taken().size(), 1u);
  FakeDwm::reset();
}

int flushes = 0;
HResult VESK_COMCALL fake_flush() {
  ++flushes;
  return 0;
}

TEST(FrameBorder, TheCompositionIsFlushedThroughTheWindowManager) {
  // The counter is global, so it starts from 0 here even when the test is repeated in one process.
  flushes = 0;
  EXPECT_EQ(flush_composition(&fake_flush), 0);
  EXPECT_EQ(flushes, 1);
#if defined(_WIN32)
  // Without an argument the real function is called; an HRESULT of 0 or more is a success.
  EXPECT_GE(flush_composition(), 0);
#else
  // Off Windows this throws, while apply_frame_border answers false.
  EXPECT_THROW(flush_composition(), OsError);
#endif
}

#if defined(_WIN32)
TEST(FrameBorder, TheWindowManagerTakesTheColour) {
  // Wine answers the call; what it draws cannot be seen without a display.
  test::TestWindow window(L"VeskFrameBorderTest", [](UINT, WPARAM, LPARAM) { return false; });
  ASSERT_NE(window.hwnd(), nullptr);
  EXPECT_TRUE(
      apply_frame_border(reinterpret_cast<std::uintptr_t>(window.hwnd()), {"dark", std::nullopt, std::nullopt}));
}
#else
TEST(FrameBorder, NoWindowManagerOffWindows) {
  EXPECT_FALSE(apply_frame_border(0x5150, {"dark", std::nullopt, std::nullopt}));
}
#endif

}  // namespace
}  // namespace vesk::windows
