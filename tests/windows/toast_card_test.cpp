// The notification card under wine: where it shows, what it paints, and how
// it closes (a click that opens the application, or its time).
#include "platform/windows/toast_card.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {
namespace {

#if defined(_WIN32)

// The card's window once it is up (20 s at most).
HWND wait_for_card() {
  // The card is made on another thread, so the test has to poll. Finding the class is not enough,
  // since a window exists before it is shown; hence the visibility check.
  const ULONGLONG end = GetTickCount64() + 20000;
  while (GetTickCount64() < end) {
    HWND card = FindWindowW(L"VeskToastWnd", nullptr);
    if (card != nullptr && IsWindowVisible(card)) return card;
    Sleep(5);
  }
  return nullptr;
}

// The card's client area as painted, 0x00RRGGBB per pixel, row by row.
std::vector<std::uint32_t> painted(HWND card) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kToastCardWidth;
  info.bmiHeader.biHeight = -kToastCardHeight;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The bitmap selected before is kept because a bitmap still selected into a DC cannot be
  // deleted. It goes back in before DeleteObject below.
  HGDIOBJ before = SelectObject(dc, bitmap);
  // SendMessage returns once the card's own thread has drawn into this DC, so the result does not
  // depend on what is visible on the screen.
  SendMessageW(card, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  // GDI may hold drawing calls in a batch. They must be carried out before the bitmap's memory is
  // read directly.
  GdiFlush();
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  // The memory belongs to the bitmap and goes with it, so the pixels are copied before the
  // clean-up.
  std::vector<std::uint32_t> copy(pixels, pixels + kToastCardWidth * kToastCardHeight);
  SelectObject(dc, before);
  DeleteObject(bitmap);
  DeleteDC(dc);
  // The top byte carries no colour in this format. It is cleared so that pixels can be compared
  // with plain 0x00RRGGBB values.
  for (std::uint32_t& pixel : copy) pixel &= 0x00FFFFFF;
  return copy;
}

// 0x00BBGGRR as the bitmap's 0x00RRGGBB.
std::uint32_t as_pixel(unsigned colour) { return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF); }

// Counts exact matches in the rows from top up to but not including bottom. Blended pixels at the
// edges of letters do not count, which is why the callers ask for modest minimums.
int count_in(const std::vector<std::uint32_t>& pixels, int top, int bottom, std::uint32_t wanted) {
  int n = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < kToastCardWidth; ++x) n += pixels[y * kToastCardWidth + x] == wanted ? 1 : 0;
  }
  return n;
}

TEST(ToastCard, ShowsAtTheBottomRightWithoutFocusPaintsItsLinesAndAClickOpensTheApplication) {
  std::atomic<int> clicks{0};
  // notify_toast_window returns after the card has closed, so it runs on its own thread while the
  // test looks at the window. The 60 seconds outlast the waits below, so that the click is what
  // closes the card.
  std::future<bool> card = std::async(std::launch::async, [&] {
    return notify_toast_window(
        {"Download finished", "video.mp4"}, [&] { ++clicks; }, std::chrono::seconds(60));
  });
  HWND window = wait_for_card();
  ASSERT_NE(window, nullptr);
  RECT work{};
  // The work area leaves out the task bar, and the card's margin is measured from its edges, not
  // from those of the screen.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right, work.right - kToastCardMargin);
  EXPECT_EQ(rect.bottom, work.bottom - kToastCardMargin);
  EXPECT_EQ(rect.right - rect.left, kToastCardWidth);
  EXPECT_EQ(rect.bottom - rect.top, kToastCardHeight);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  EXPECT_NE(style & WS_EX_TOPMOST, 0);
  EXPECT_NE(style & WS_EX_NOACTIVATE, 0);
  EXPECT_NE(GetForegroundWindow(), window);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  // The whole 64-unit buffer is passed, so the conversion has to stop at the first null for the
  // texts to be equal.
  EXPECT_EQ(from_utf16(reinterpret_cast<const char16_t*>(title), 64), "Download finished");

  std::vector<std::uint32_t> pixels = painted(window);
  EXPECT_EQ(pixels[0], as_pixel(kToastCardBackground));
  EXPECT_EQ(pixels.back(), as_pixel(kToastCardBackground));
  // The icon in its place on the left, the two lines in their colours.
  int icon_pixels = 0;
  // The icon's square is 32 by 32, 1024 pixels from (16, 26). Over 100 of them must differ from
  // the background, which allows for an icon with empty parts.
  for (int y = 26; y < 58; ++y) {
    for (int x = 16; x < 48; ++x) icon_pixels += pixels[y * kToastCardWidth + x] != as_pixel(kToastCardBackground);
  }
  EXPECT_GT(icon_pixels, 100);
  EXPECT_GT(count_in(pixels, 0, kToastCardHeight / 2, as_pixel(kToastCardTitleColour)), 20);
  EXPECT_GT(count_in(pixels, kToastCardHeight / 2, kToastCardHeight, as_pixel(kToastCardDetailColour)), 10);
  // No title colour in the lower half means that the title stays on its own line above the detail.
  EXPECT_EQ(count_in(pixels, kToastCardHeight / 2, kToastCardHeight, as_pixel(kToastCardTitleColour)), 0);

  // Posted and not sent, so the test does not wait inside the card's click handling.
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(100, 40));
  // A bounded wait, so that get() below cannot block on a card that stays open.
  ASSERT_EQ(card.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(card.get());
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(IsWindow(window));
}

TEST(ToastCard, OneLineCardClosesByItselfWithoutOpeningTheApplication) {
  std::atomic<int> clicks{0};
  std::future<bool> card = std::async(std::launch::async, [&] {
    return notify_toast_window(
        {"Vesk", ""}, [&] { ++clicks; }, std::chrono::milliseconds(300));
  });
  HWND window = wait_for_card();
  ASSERT_NE(window, nullptr);
  std::vector<std::uint32_t> pixels = painted(window);
  // A single line sits in the middle of the card, so it is looked for between a quarter and three
  // quarters of the height.
  EXPECT_GT(count_in(pixels, kToastCardHeight / 4, 3 * kToastCardHeight / 4, as_pixel(kToastCardTitleColour)), 20);
  EXPECT_EQ(count_in(pixels, 0, kToastCardHeight, as_pixel(kToastCardDetailColour)), 0);
  ASSERT_EQ(card.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // True although nobody clicked: the answer says that the card was shown, and a click is reported
  // through the callback alone.
  EXPECT_TRUE(card.get());
  EXPECT_EQ(clicks, 0);
}

#else

TEST(ToastCard, AnswersFalseOffWindows) {
  bool clicked = false;
  // False tells the caller that no card was shown, and the callback must not run in that case.
  EXPECT_FALSE(notify_toast_window({"Vesk", "done"}, [&] { clicked = true; }));
  EXPECT_FALSE(clicked);
}

#endif

}  // namespace
}  // namespace vesk::windows
