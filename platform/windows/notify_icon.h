#pragma once
// The application's icon in the Windows notification area, on a thread of its
// own: a hidden 1 x 1 tool window of the class "VeskTrayWnd" far off screen
// receives the icon's mouse messages and runs the icon's popup menu.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::windows {

inline constexpr unsigned kTrayIconCallbackMsg = 1025;  // WM_USER + 1
inline constexpr const char* kTrayWindowClass = "VeskTrayWnd";

struct TrayMenuLine {
  int id = 0;
  std::string text;
};

struct NotifyIconActions {
  // A double click of the left button on the icon.
  std::function<void()> show_window;
  // The menu's lines, read at each opening.
  std::function<std::vector<TrayMenuLine>()> menu_items;
  // The line picked in the menu, run on the tray thread.
  std::function<void(int id)> run_item;
  // Where the tray thread's failures are written ("Tray thread crashed: ...").
  std::function<void(const std::string& line)> log;
  // Shows the menu (a HMENU) for the window (a HWND) and answers the picked
  // id or 0; empty: TrackPopupMenu at the mouse cursor. Tests put a stand-in.
  std::function<int(void* menu, void* window)> track_menu;
};

// The icon of the notification area: the first icon of the running program
// (its small size, else its large one), else the system's application icon.
struct TrayIcon {
  void* handle = nullptr;     // a HICON
  bool from_program = false;  // extracted, so destroyed with the tray
};
TrayIcon load_tray_icon();

class NotifyIcon {
 public:
  // Starts the tray thread, which registers the window class, makes the
  // window, adds the icon with `tooltip` and runs the window's message loop;
  // returns once the icon was added or refused (at most 10 s). Throws OsError
  // off Windows.
  NotifyIcon(const std::string& tooltip, NotifyIconActions actions);
  NotifyIcon(const NotifyIcon&) = delete;
  NotifyIcon& operator=(const NotifyIcon&) = delete;
  // Removes the icon, destroys the window and waits for the thread.
  ~NotifyIcon();

  // Shell_NotifyIconW's answer to the icon's addition; false when the thread
  // failed before it.
  bool added() const;
  // The tray window (a HWND as a number), 0 when none was made.
  std::uintptr_t window() const;

 private:
  void run(const std::string& tooltip);
  void started(std::uintptr_t window, bool added);

  NotifyIconActions actions_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::optional<bool> added_;
  std::uintptr_t window_ = 0;
  std::thread thread_;
};

}  // namespace vesk::windows
