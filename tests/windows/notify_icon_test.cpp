// The notification-area icon under wine: the icon requests reach a stand-in
// notification area (a "Shell_TrayWnd" window, which is where the system's
// Shell_NotifyIconW sends them), and the icon's mouse messages reach the
// actions.
#include "platform/windows/notify_icon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
// clang-format off: shellapi.h needs windows.h before it
#include <shellapi.h>
// clang-format on

#include "platform/windows/com_call.h"
#include "platform/windows/utf16.h"
#include "test_window.h"
#endif

namespace vesk::windows {
namespace {

#if defined(_WIN32)

// On Windows the tests play both ends of the icon: a window of class "Shell_TrayWnd" on its own
// thread records the requests sent to it, and posted mouse messages take the user's place. The
// effects appear on other threads, so they pass through atomics or a mutex and are polled here
// every 5 ms for about 20 seconds at most. A StandInTray must exist before the NotifyIcon if the
// icon is to be added. On other systems a single test remains, which expects the constructor to
// throw.
bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// callback stays 0 and tip stays empty when the request's data is too short to hold them.
struct IconRequest {
  DWORD message;  // NIM_ADD, NIM_DELETE...
  HWND window;
  UINT callback;
  std::string tip;
};

// The notification area on a thread of its own; it takes every request.
class StandInTray {
 public:
  StandInTray() {
    thread_ = std::thread([this] { run(); });
    // Returns once the window exists, so an icon made right after this object finds its
    // notification area.
    EXPECT_TRUE(wait_until([this] { return hwnd_.load() != nullptr; }));
  }
  StandInTray(const StandInTray&) = delete;
  StandInTray& operator=(const StandInTray&) = delete;
  ~StandInTray() {
    // The join relies on WM_CLOSE leading to WM_DESTROY, where run() posts the quit message that
    // ends its loop. The message is posted because the window belongs to the other thread.
    PostMessageW(hwnd_.load(), WM_CLOSE, 0, 0);
    thread_.join();
  }
  // Gives a copy taken under the lock, as the tray thread may be adding a request.
  std::vector<IconRequest> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  void run() {
    // The window is created on this thread because Windows delivers a window's messages to the
    // thread that created it, and the loop below runs here.
    test::TestWindow window(L"Shell_TrayWnd", [this](UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_COPYDATA) {
        // The data behind a WM_COPYDATA is valid only while the message is handled, so the wanted
        // fields are copied out.
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        IconRequest request{static_cast<DWORD>(data->dwData), reinterpret_cast<HWND>(wparam), 0, ""};
        // The system's own record: window, id, flags, callback message, tip.
        if (data->cbData >= 16 + 128 * sizeof(char16_t)) {
          const auto* bytes = static_cast<const unsigned char*>(data->lpData);
          // Window, id and flags take 4 bytes each, which puts the callback at 12 and the tip at
          // 16. With 128 units of 2 bytes the record needs at least 272 bytes, as the size check
          // demands.
          std::memcpy(&request.callback, bytes + 12, sizeof request.callback);
          char16_t tip[128];
          std::memcpy(tip, bytes + 16, sizeof tip);
          request.tip = from_utf16(tip, 128);
        }
        std::lock_guard guard(lock_);
        requests_.push_back(request);
        return true;
      }
      if (message == WM_DESTROY) PostQuitMessage(0);
      return false;
    });
    // Setting this releases the constructor, which waits for a value other than null.
    hwnd_ = window.hwnd();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }

  std::atomic<HWND> hwnd_{nullptr};
  mutable std::mutex lock_;
  std::vector<IconRequest> requests_;
  std::thread thread_;
};

// Holds up to 63 characters and the terminator; a failed read leaves the zeroed buffer and so an
// empty text.
std::string menu_text(HMENU menu, int position) {
  wchar_t text[64] = {};
  GetMenuStringW(menu, static_cast<UINT>(position), text, 64, MF_BYPOSITION);
  return from_utf16(reinterpret_cast<const char16_t*>(text), 64);
}

// Posts one of the icon's mouse messages to the tray window.
void click(const NotifyIcon& icon, UINT mouse) {
  // The mouse message travels in lparam. Posting returns before the tray thread has handled it, so
  // a test must wait for the effect.
  PostMessageW(static_cast<HWND>(as_pointer(icon.window())), kTrayIconCallbackMsg, 1, mouse);
}

TEST(NotifyIcon, AddsTheIconWithItsWindowAndRemovesItWhenItGoes) {
  StandInTray area;
  HWND window = nullptr;
  {
    NotifyIcon icon("Vesk", {});
    ASSERT_TRUE(icon.added());
    window = static_cast<HWND>(as_pointer(icon.window()));
    ASSERT_NE(window, nullptr);
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    EXPECT_EQ(from_utf16(reinterpret_cast<const char16_t*>(name), 32), "VeskTrayWnd");
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 1);
    EXPECT_EQ(rect.bottom - rect.top, 1);
    EXPECT_LT(rect.left, -10000);
    EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_FALSE(IsWindowVisible(window));
  }
  // The block above ended the icon's life, and its window has to be gone with it.
  EXPECT_FALSE(IsWindow(window));
  std::vector<IconRequest> requests = area.requests();
  // Exactly two requests: one add and one delete, with nothing repeated or sent in between.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(requests[0].window, window);
  EXPECT_EQ(requests[0].callback, 1025U);
  EXPECT_EQ(requests[0].tip, "Vesk");
  EXPECT_EQ(requests[1].message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(requests[1].window, window);
}

TEST(NotifyIcon, WithoutANotificationAreaTheIconIsRefusedAndNothingBreaks) {
  NotifyIcon icon("Vesk", {});
  EXPECT_FALSE(icon.added());
  EXPECT_NE(icon.window(), 0U);  // the window waits for an area to appear
}

TEST(NotifyIcon, DoubleClickShowsTheWindowAndTheMenuRunsThePickedLineOnTheTrayThread) {
  StandInTray area;
  std::atomic<int> shown{0};
  std::atomic<int> ran{0};
  std::atomic<bool> ran_on_tray_thread{false};
  std::atomic<int> pick{3};
  std::vector<std::string> seen;
  std::vector<int> ids;
  // track_menu fills seen and ids on the tray thread while the test reads them, so both sides take
  // this lock.
  std::mutex seen_lock;
  NotifyIconActions actions;
  actions.show_window = [&] { ++shown; };
  actions.menu_items = [] {
    // The ids are out of step with the positions, so mixing the two up would show: the line with
    // id 3 stands at position 1.
    return std::vector<TrayMenuLine>{{1, "Open Vesk"}, {3, "Check for updates"}, {2, "Quit"}};
  };
  const std::thread::id test_thread = std::this_thread::get_id();
  actions.run_item = [&](int id) {
    ran_on_tray_thread = std::this_thread::get_id() != test_thread;
    ran = id;
  };
  // Takes the place of the popup that would wait for a user. It notes the lines of the menu it is
  // given and returns the id to run, or 0 for no pick.
  actions.track_menu = [&](void* menu, void*) {
    auto* handle = static_cast<HMENU>(menu);
    std::lock_guard guard(seen_lock);
    seen.clear();
    ids.clear();
    for (int i = 0; i < GetMenuItemCount(handle); ++i) {
      seen.push_back(menu_text(handle, i));
      ids.push_back(static_cast<int>(GetMenuItemID(handle, i)));
    }
    return pick.load();
  };
  NotifyIcon icon("Vesk", actions);
  ASSERT_TRUE(icon.added());

  click(icon, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(wait_until([&] { return shown == 1; }));
  click(icon, WM_LBUTTONUP);  // a single click does nothing
  click(icon, WM_RBUTTONUP);
  EXPECT_TRUE(wait_until([&] { return ran == 3; }));
  EXPECT_TRUE(ran_on_tray_thread);
  {
    std::lock_guard guard(seen_lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"Open Vesk", "Check for updates", "Quit"}));
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 2}));
  }
  // A menu closed without a pick runs nothing; a picked line runs once.
  ran = 0;
  pick = 0;
  click(icon, WM_RBUTTONUP);
  pick = 2;
  click(icon, WM_RBUTTONUP);
  EXPECT_TRUE(wait_until([&] { return ran != 0; }));
  EXPECT_EQ(ran, 2);
  // Messages posted to one window are handled in order, so the single click was processed before
  // the menus that have already run. A count still at 1 shows that it did nothing.
  EXPECT_EQ(shown, 1);
}

TEST(NotifyIcon, AFailingActionIsLoggedAndTheTrayGoesOn) {
  StandInTray area;
  std::mutex log_lock;
  std::vector<std::string> lines;
  std::atomic<int> shown{0};
  NotifyIconActions actions;
  actions.show_window = [&] {
    if (++shown == 1) throw std::runtime_error("no main window");
  };
  actions.log = [&](const std::string& line) {
    std::lock_guard guard(log_lock);
    lines.push_back(line);
  };
  // Declared after the values its actions capture, so it is destroyed before them. The area comes
  // first and outlives the icon.
  NotifyIcon icon("Vesk", actions);
  click(icon, WM_LBUTTONDBLCLK);
  click(icon, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(wait_until([&] { return shown == 2; }));
  std::lock_guard guard(log_lock);
  // The second click is handled after the first, so once shown is 2 the failure has already been
  // logged.
  EXPECT_EQ(lines, (std::vector<std::string>{"Tray action failed: no main window"}));
}

TEST(NotifyIcon, ATestProgramWithoutIconsGetsTheSystemsApplicationIcon) {
  TrayIcon icon = load_tray_icon();
  EXPECT_NE(icon.handle, nullptr);
  // The test program carries no icon of its own, so a handle must still come back, marked as not
  // from the program.
  EXPECT_FALSE(icon.from_program);
}

#else

TEST(NotifyIcon, RefusesOffWindows) { EXPECT_THROW(NotifyIcon("Vesk", {}), std::runtime_error); }

#endif

}  // namespace
}  // namespace vesk::windows
