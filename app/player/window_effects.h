#pragma once
// The main window's part in showing the video under the page: a see-through
// page, a frozen repaint around a full-screen switch, full screen itself.
// GUI thread only.
class QMainWindow;

namespace vesk::player {

// The page's background and every widget under the web view made
// transparent, so the video widget shows where the page draws nothing.
// Idempotent; false when the window holds no page (no central widget).
bool make_page_transparent(QMainWindow* window);
// The page's background back to `color` (what it was before the player).
int freeze_window(QMainWindow* window);
// Repaints again (whatever froze it) and asks for a repaint.
void unfreeze_window(QMainWindow* window);
void set_full_screen(QMainWindow* window, bool on);

}  // namespace vesk::player
