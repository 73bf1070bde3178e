#pragma once
// A hidden top-level window for the tests that need one (under wine the
// prefix uses the null display driver): its messages go to a handler, and
// pump() dispatches this thread's messages until a condition holds.
#if defined(_WIN32)
#include <windows.h>

#include <functional>
#include <string>

namespace vesk::windows::test {

class TestWindow {
 public:
  using Handler = std::function<bool(UINT message, WPARAM wparam, LPARAM lparam)>;

  // A window of `class_name` (registered here), its messages offered to
  // `handler` first (true: handled).
  TestWindow(const wchar_t* class_name, Handler handler) : class_name_(class_name), handler_(std::move(handler)) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &TestWindow::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    RegisterClassW(&window_class);
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, class_name, class_name, WS_POPUP, -32000, -32000, 1, 1, nullptr, nullptr,
                            window_class.hInstance, this);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  }
  HWND hwnd() const { return hwnd_; }

  // Dispatches messages until `done` or 20 s.
  static bool pump(const std::function<bool()>& done) {
    const ULONGLONG end = GetTickCount64() + 20000;
    while (!done()) {
      if (GetTickCount64() > end) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    return true;
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && self->handler_ && self->handler_(message, wparam, lparam)) return TRUE;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::wstring class_name_;
  Handler handler_;
  HWND hwnd_ = nullptr;
};

}  // namespace vesk::windows::test
#endif
