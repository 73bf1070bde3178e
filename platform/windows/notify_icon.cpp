/*
 * Keeps a notification area icon alive on a dedicated thread; off Windows the constructor just
 * throws. The constructor starts run, which makes a hidden window, adds the icon and pumps
 * messages, while started passes the outcome back through lock_ and ready_. The icon's mouse
 * messages reach tray_procedure, which finds its TrayWindow in the window's user data and calls
 * the caller's actions on the tray thread. The destructor posts kRemoveIcon, because a window can
 * be destroyed only by its own thread; WM_DESTROY then deletes the icon and ends the loop, and the
 * join waits for run to finish.
 */
#include "platform/windows/notify_icon.h"

#include <chrono>
#include <exception>
#include <utility>

#include "platform/windows/com_call.h"

#if defined(_WIN32)
#include <windows.h>
// clang-format off: shellapi.h needs windows.h before it
#include <shellapi.h>
// clang-format on

#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)
namespace {

// WM_APP + 1 is 0x8001, clear of the icon's callback message 0x401. It is posted to have the
// window destroyed on its own thread.
constexpr UINT kRemoveIcon = WM_APP + 1;
constexpr UINT kIconId = 1;

template <typename Function>
Function user32(const char* name) {
  return system_function<Function>("user32", name);
}

// The system calls of the tray, loaded by name once.
struct TrayCalls {
  decltype(&::RegisterClassExW) register_class = user32<decltype(&::RegisterClassExW)>("RegisterClassExW");
  decltype(&::CreateWindowExW) create_window = user32<decltype(&::CreateWindowExW)>("CreateWindowExW");
  decltype(&::DefWindowProcW) default_procedure = user32<decltype(&::DefWindowProcW)>("DefWindowProcW");
  decltype(&::DestroyWindow) destroy_window = user32<decltype(&::DestroyWindow)>("DestroyWindow");
  decltype(&::GetMessageW) get_message = user32<decltype(&::GetMessageW)>("GetMessageW");
  decltype(&::TranslateMessage) translate_message = user32<decltype(&::TranslateMessage)>("TranslateMessage");
  decltype(&::DispatchMessageW) dispatch_message = user32<decltype(&::DispatchMessageW)>("DispatchMessageW");
  decltype(&::PostMessageW) post_message = user32<decltype(&::PostMessageW)>("PostMessageW");
  decltype(&::PostQuitMessage) post_quit = user32<decltype(&::PostQuitMessage)>("PostQuitMessage");
  decltype(&::SetWindowLongPtrW) set_window_long = user32<decltype(&::SetWindowLongPtrW)>("SetWindowLongPtrW");
  decltype(&::GetWindowLongPtrW) get_window_long = user32<decltype(&::GetWindowLongPtrW)>("GetWindowLongPtrW");
  decltype(&::CreatePopupMenu) create_menu = user32<decltype(&::CreatePopupMenu)>("CreatePopupMenu");
  decltype(&::AppendMenuW) append_menu = user32<decltype(&::AppendMenuW)>("AppendMenuW");
  decltype(&::DestroyMenu) destroy_menu = user32<decltype(&::DestroyMenu)>("DestroyMenu");
  decltype(&::TrackPopupMenu) track_menu = user32<decltype(&::TrackPopupMenu)>("TrackPopupMenu");
  decltype(&::GetCursorPos) cursor_position = user32<decltype(&::GetCursorPos)>("GetCursorPos");
  decltype(&::SetForegroundWindow) set_foreground = user32<decltype(&::SetForegroundWindow)>("SetForegroundWindow");
  decltype(&::LoadIconW) load_icon = user32<decltype(&::LoadIconW)>("LoadIconW");
  decltype(&::DestroyIcon) destroy_icon = user32<decltype(&::DestroyIcon)>("DestroyIcon");
  decltype(&::Shell_NotifyIconW) notify_icon =
      system_function<decltype(&::Shell_NotifyIconW)>("shell32", "Shell_NotifyIconW");
  decltype(&::ExtractIconExW) extract_icons = system_function<decltype(&::ExtractIconExW)>("shell32", "ExtractIconExW");
};

const TrayCalls& calls() {
  static const TrayCalls loaded;
  return loaded;
}

// What the tray window's procedure works with; lives on the tray thread.
struct TrayWindow {
  const NotifyIconActions* actions = nullptr;
  NOTIFYICONDATAW data{};
};

void log_failure(const NotifyIconActions& actions, const std::string& line) {
  if (actions.log) actions.log(line);
}

// A popup menu, destroyed when it goes.
class PopupMenu {
 public:
  PopupMenu() : menu_(calls().create_menu()) {}
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;
  ~PopupMenu() {
    if (menu_ != nullptr) calls().destroy_menu(menu_);
  }
  HMENU get() const { return menu_; }

 private:
  HMENU menu_;
};

int track_at_cursor(HMENU menu, HWND window) {
  POINT at{};
  calls().cursor_position(&at);
  // Without the foreground the menu stays open after a click elsewhere.
  calls().set_foreground(window);
  // With TPM_RETURNCMD the result is the id of the picked line, or 0 when the menu is dismissed,
  // and no WM_COMMAND is sent.
  int chosen = calls().track_menu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
  // An empty message makes the window's thread switch tasks after the menu; without it the next
  // menu may close as soon as it opens.
  calls().post_message(window, WM_NULL, 0, 0);
  return chosen;
}

void show_menu(HWND window, const NotifyIconActions& actions) {
  std::vector<TrayMenuLine> lines = actions.menu_items ? actions.menu_items() : std::vector<TrayMenuLine>{};
  PopupMenu menu;
  if (menu.get() == nullptr) return;
  for (const TrayMenuLine& line : lines) {
    calls().append_menu(menu.get(), MF_STRING, static_cast<UINT_PTR>(line.id), to_wide(line.text).c_str());
  }
  int chosen = actions.track_menu ? actions.track_menu(menu.get(), window) : track_at_cursor(menu.get(), window);
  // 0 stands for nothing picked, so a line with the id 0 could not be run.
  if (chosen != 0 && actions.run_item) actions.run_item(chosen);
}

// The icon's mouse messages; an action's failure is logged and the tray goes
// on (nothing may unwind through the system's frames).
void icon_message(HWND window, const TrayWindow& tray, LPARAM mouse) {
  try {
    if (mouse == WM_LBUTTONDBLCLK && tray.actions->show_window) tray.actions->show_window();
    if (mouse == WM_RBUTTONUP) show_menu(window, *tray.actions);
  } catch (const std::exception& error) {
    log_failure(*tray.actions, std::string("Tray action failed: ") + error.what());
  } catch (...) {
    log_failure(*tray.actions, "Tray action failed: unknown error");
  }
}

LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The pointer given to CreateWindowExW arrives with this message. Messages sent before it find
  // no TrayWindow and get the default handling; this one gets it too, or the creation would fail.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    calls().set_window_long(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<TrayWindow*>(calls().get_window_long(window, GWLP_USERDATA));
  if (tray != nullptr) {
    switch (message) {
      case kTrayIconCallbackMsg: icon_message(window, *tray, lparam); return 0;
      // Destroying the window sends WM_DESTROY into this procedure before the call returns, which
      // removes the icon and ends the loop.
      case kRemoveIcon: calls().destroy_window(window); return 0;
      case WM_DESTROY:
        // However the window goes, its icon goes with it.
        calls().notify_icon(NIM_DELETE, &tray->data);
        calls().post_quit(0);
        return 0;
      default: break;
    }
  }
  return calls().default_procedure(window, message, wparam, lparam);
}

void register_tray_class() {
  static const std::wstring name = to_wide(kTrayWindowClass);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &tray_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name.c_str();
  // A second tray of the same process finds the class registered.
  if (calls().register_class(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw OsError("RegisterClassExW " + std::string(kTrayWindowClass) + ": error " + std::to_string(GetLastError()));
  }
}

}  // namespace

TrayIcon load_tray_icon() {
  wchar_t program[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  // A length of MAX_PATH means a cut path, which could name another file; the system's icon is
  // used then.
  if (length > 0 && length < MAX_PATH) {
    HICON large = nullptr;
    HICON small = nullptr;
    if (calls().extract_icons(program, 0, &large, &small, 1) > 0) {
      HICON kept = small != nullptr ? small : large;
      // One handle is kept: with both sizes extracted the small one stays and the large one is
      // destroyed here; a large one alone stays.
      if (kept == small && large != nullptr) calls().destroy_icon(large);
      if (kept != nullptr) return {kept, true};
    }
  }
  // A shared system icon must not be destroyed, hence false.
  return {calls().load_icon(nullptr, MAKEINTRESOURCEW(32512)), false};  // IDI_APPLICATION
}

NotifyIcon::NotifyIcon(const std::string& tooltip, NotifyIconActions actions) : actions_(std::move(actions)) {
  calls();  // a missing system function fails here, on the caller's thread
  thread_ = std::thread([this, tip = tooltip] { run(tip); });
  std::unique_lock guard(lock_);
  // After a timeout the constructor returns all the same, and added() gives false until the thread
  // reports.
  ready_.wait_for(guard, std::chrono::seconds(10), [this] { return added_.has_value(); });
}

NotifyIcon::~NotifyIcon() {
  std::uintptr_t made = 0;
  {
    // A start slower than the constructor's wait still reports (or ends)
    // before the window is known; without its window the loop would never
    // be told to end.
    std::unique_lock guard(lock_);
    ready_.wait(guard, [this] { return added_.has_value(); });
    made = window_;
  }
  if (made != 0) calls().post_message(static_cast<HWND>(as_pointer(made)), kRemoveIcon, 0, 0);
  // The actions run on the thread joined here, so the object must not be destroyed from inside one
  // of them.
  if (thread_.joinable()) thread_.join();
}

void NotifyIcon::run(const std::string& tooltip) {
  TrayIcon icon{};
  try {
    register_tray_class();
    TrayWindow tray;
    tray.actions = &actions_;
    HWND window = calls().create_window(WS_EX_TOOLWINDOW, to_wide(kTrayWindowClass).c_str(), L"", WS_POPUP, -32000,
                                        -32000, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), &tray);
    if (window == nullptr)
      throw OsError("CreateWindowExW " + std::string(kTrayWindowClass) + ": error " + std::to_string(GetLastError()));
    icon = load_tray_icon();
    tray.data.cbSize = sizeof tray.data;
    tray.data.hWnd = window;
    tray.data.uID = kIconId;
    tray.data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray.data.uCallbackMessage = kTrayIconCallbackMsg;
    tray.data.hIcon = static_cast<HICON>(icon.handle);
    // One place stays for the terminating zero, which copy does not write but the zeroed data
    // already holds: a field of 128 characters takes 127.
    std::wstring tip = to_wide(tooltip).substr(0, std::size(tray.data.szTip) - 1);
    tip.copy(tray.data.szTip, tip.size());
    // A refused icon still leaves the window and the loop running; the destructor ends both.
    started(reinterpret_cast<std::uintptr_t>(window), calls().notify_icon(NIM_ADD, &tray.data) != FALSE);
    MSG message;
    // WM_QUIT gives 0 and an error gives -1; both end the loop.
    while (calls().get_message(&message, nullptr, 0, 0) > 0) {
      calls().translate_message(&message);
      calls().dispatch_message(&message);
    }
  } catch (const std::exception& error) {
    log_failure(actions_, std::string("Tray thread crashed: ") + error.what());
  }
  if (icon.from_program) calls().destroy_icon(static_cast<HICON>(icon.handle));
  std::lock_guard guard(lock_);
  window_ = 0;
  // Set when the thread failed before started, while an answer already given is kept; left empty,
  // it would hold the destructor's wait forever.
  if (!added_) added_ = false;
  ready_.notify_all();
}

#else

TrayIcon load_tray_icon() { return {}; }

NotifyIcon::NotifyIcon(const std::string&, NotifyIconActions actions) : actions_(std::move(actions)) {
  throw OsError("the notification area exists only on Windows");
}

NotifyIcon::~NotifyIcon() = default;

void NotifyIcon::run(const std::string&) {}

#endif

// Both values change under one lock, so whoever sees the answer in added_ also sees the window to
// post to.
void NotifyIcon::started(std::uintptr_t window, bool added) {
  std::lock_guard guard(lock_);
  window_ = window;
  added_ = added;
  ready_.notify_all();
}

bool NotifyIcon::added() const {
  std::lock_guard guard(lock_);
  return added_.value_or(false);
}

// Back to 0 once the loop has ended, so a stale handle is not given out.
std::uintptr_t NotifyIcon::window() const {
  std::lock_guard guard(lock_);
  return window_;
}

}  // namespace vesk::windows
