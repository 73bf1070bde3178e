#pragma once
// The application's own notification card on Windows: a dark card at the
// bottom right of the work area with the application's icon, a main line and
// an optional second line. It stays about three seconds, does not take the
// focus, and a click on it opens the application.
#include <chrono>
#include <functional>
#include <string>

namespace vesk::windows {

inline constexpr const char* kToastCardClass = "VeskToastWnd";
inline constexpr std::chrono::milliseconds kToastCardDuration{3000};
// The card's size and its distance from the work area's corner, in pixels.
inline constexpr int kToastCardWidth = 360;
inline constexpr int kToastCardHeight = 84;
inline constexpr int kToastCardMargin = 16;
// Background, main line and second line as 0x00BBGGRR.
inline constexpr unsigned kToastCardBackground = 0x00221E1C;
inline constexpr unsigned kToastCardTitleColour = 0x00FFFFFF;
inline constexpr unsigned kToastCardDetailColour = 0x00B4B4B4;

struct ToastCardContent {
  std::string title;
  std::string detail;  // empty: one line only
};

// Shows the card on the calling thread and runs its messages until it closes
// (after `duration`, or at a click, which calls `on_click` first). True when
// the card was shown; false when it could not be made (always so off
// Windows).
bool notify_toast_window(const ToastCardContent& content, const std::function<void()>& on_click,
                         std::chrono::milliseconds duration = kToastCardDuration);

}  // namespace vesk::windows
