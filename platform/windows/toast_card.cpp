/*
 * Draws a small borderless window with GDI and blocks the calling thread until that window is
 * gone. notify_toast_window keeps a Card on its stack and passes its address to window creation;
 * card_procedure stores the address with the window and reads it back for later messages. A click
 * or the timer destroys the window, WM_DESTROY posts the quit message, and that ends the message
 * loop. Only then are the icon and the Card let go, so painting never sees them freed. The system
 * functions come from one table, filled at first use.
 */
#include "platform/windows/toast_card.h"

#if defined(_WIN32)
#include <windows.h>

#include <exception>

#include "platform/windows/notify_icon.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)
namespace {

// Timer ids are counted per window, so two cards on different threads can both use this one.
constexpr UINT_PTR kCloseTimer = 1;
constexpr int kIconSize = 32;
constexpr int kPadding = 16;

template <typename Function>
Function user32(const char* name) {
  return system_function<Function>("user32", name);
}
template <typename Function>
Function gdi32(const char* name) {
  return system_function<Function>("gdi32", name);
}

// The system calls of the card, loaded by name once.
struct CardCalls {
  // decltype only reads the declaration in windows.h, so the pointer gets the exact signature and
  // calling convention without a link to the function itself. A single missing export makes the
  // construction of the whole table throw.
  decltype(&::RegisterClassExW) register_class = user32<decltype(&::RegisterClassExW)>("RegisterClassExW");
  decltype(&::CreateWindowExW) create_window = user32<decltype(&::CreateWindowExW)>("CreateWindowExW");
  decltype(&::DefWindowProcW) default_procedure = user32<decltype(&::DefWindowProcW)>("DefWindowProcW");
  decltype(&::DestroyWindow) destroy_window = user32<decltype(&::DestroyWindow)>("DestroyWindow");
  decltype(&::ShowWindow) show_window = user32<decltype(&::ShowWindow)>("ShowWindow");
  decltype(&::GetMessageW) get_message = user32<decltype(&::GetMessageW)>("GetMessageW");
  decltype(&::DispatchMessageW) dispatch_message = user32<decltype(&::DispatchMessageW)>("DispatchMessageW");
  decltype(&::PostQuitMessage) post_quit = user32<decltype(&::PostQuitMessage)>("PostQuitMessage");
  decltype(&::SetWindowLongPtrW) set_window_long = user32<decltype(&::SetWindowLongPtrW)>("SetWindowLongPtrW");
  decltype(&::GetWindowLongPtrW) get_window_long = user32<decltype(&::GetWindowLongPtrW)>("GetWindowLongPtrW");
  decltype(&::SetTimer) set_timer = user32<decltype(&::SetTimer)>("SetTimer");
  decltype(&::KillTimer) kill_timer = user32<decltype(&::KillTimer)>("KillTimer");
  decltype(&::SystemParametersInfoW) parameters = user32<decltype(&::SystemParametersInfoW)>("SystemParametersInfoW");
  decltype(&::BeginPaint) begin_paint = user32<decltype(&::BeginPaint)>("BeginPaint");
  decltype(&::EndPaint) end_paint = user32<decltype(&::EndPaint)>("EndPaint");
  decltype(&::GetClientRect) client_rect = user32<decltype(&::GetClientRect)>("GetClientRect");
  decltype(&::FillRect) fill_rect = user32<decltype(&::FillRect)>("FillRect");
  decltype(&::DrawTextW) draw_text = user32<decltype(&::DrawTextW)>("DrawTextW");
  decltype(&::DrawIconEx) draw_icon = user32<decltype(&::DrawIconEx)>("DrawIconEx");
  decltype(&::DestroyIcon) destroy_icon = user32<decltype(&::DestroyIcon)>("DestroyIcon");
  decltype(&::CreateSolidBrush) create_brush = gdi32<decltype(&::CreateSolidBrush)>("CreateSolidBrush");
  decltype(&::CreateFontW) create_font = gdi32<decltype(&::CreateFontW)>("CreateFontW");
  decltype(&::SelectObject) select_object = gdi32<decltype(&::SelectObject)>("SelectObject");
  decltype(&::DeleteObject) delete_object = gdi32<decltype(&::DeleteObject)>("DeleteObject");
  decltype(&::SetTextColor) set_text_colour = gdi32<decltype(&::SetTextColor)>("SetTextColor");
  decltype(&::SetBkMode) set_background_mode = gdi32<decltype(&::SetBkMode)>("SetBkMode");
};

// Filled once, even when several threads ask together; if filling throws, the next call starts
// over. register_card_class makes the first call inside the try block of notify_toast_window, so
// the table is complete before card_procedure can run.
const CardCalls& calls() {
  static const CardCalls loaded;
  return loaded;
}

// A GDI object, deleted when it goes.
class GdiObject {
 public:
  // Takes ownership of the object. It must no longer be selected into a device context when this
  // goes, which is why draw_line puts the former font back.
  explicit GdiObject(HGDIOBJ object) : object_(object) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() {
    if (object_ != nullptr) calls().delete_object(object_);
  }
  HGDIOBJ get() const { return object_; }

 private:
  HGDIOBJ object_;
};

// What the card's procedure works with; lives on the card's thread.
struct Card {
  std::wstring title;
  std::wstring detail;
  HICON icon = nullptr;
  // Points at the caller's function without a copy; it stays valid because notify_toast_window
  // does not return before the window is gone.
  const std::function<void()>* on_click = nullptr;
};

// The minus sign asks for the height of the characters instead of the line cell, which includes
// extra space above them. The caller owns the font and has to delete it.
HFONT line_font(int height, int weight) {
  return calls().create_font(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

void draw_line(HDC dc, const std::wstring& text, HFONT font, unsigned colour, RECT box) {
  HGDIOBJ before = calls().select_object(dc, font);
  calls().set_text_colour(dc, colour);
  // DT_NOPREFIX prints an ampersand as it is instead of underlining the next letter, and
  // DT_END_ELLIPSIS shortens a text too wide for the box.
  calls().draw_text(dc, text.c_str(), static_cast<int>(text.size()), &box,
                    DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  calls().select_object(dc, before);
}

// The card's picture: background, icon, one or two lines beside the icon.
void paint(HWND window, HDC dc, const Card& card) {
  RECT area{};
  calls().client_rect(window, &area);
  GdiObject background(calls().create_brush(kToastCardBackground));
  calls().fill_rect(dc, &area, static_cast<HBRUSH>(background.get()));
  // Positions are counted from the middle. At a height of 84 the middle is 42, so the icon runs
  // from 26 to 58; a lone title gets 30 to 54, while with a detail line the title gets 18 to 42
  // and the detail 44 to 66.
  const int middle = (area.bottom - area.top) / 2;
  if (card.icon != nullptr) {
    calls().draw_icon(dc, kPadding, middle - kIconSize / 2, card.icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
  }
  // Without this the text would be drawn on boxes of the device context's own background colour.
  calls().set_background_mode(dc, TRANSPARENT);
  // 16 + 32 + 16 puts the text at 64. The space is kept even when there is no icon, so the lines
  // start at the same place.
  const int text_left = kPadding + kIconSize + kPadding;
  GdiObject title_font(line_font(17, FW_SEMIBOLD));
  if (card.detail.empty()) {
    draw_line(dc, card.title, static_cast<HFONT>(title_font.get()), kToastCardTitleColour,
              {text_left, middle - 12, area.right - kPadding, middle + 12});
    return;
  }
  GdiObject detail_font(line_font(14, FW_NORMAL));
  draw_line(dc, card.title, static_cast<HFONT>(title_font.get()), kToastCardTitleColour,
            {text_left, middle - 24, area.right - kPadding, middle});
  draw_line(dc, card.detail, static_cast<HFONT>(detail_font.get()), kToastCardDetailColour,
            {text_left, middle + 2, area.right - kPadding, middle + 24});
}

LRESULT CALLBACK card_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The Card's address arrives with this message only. The code then goes on to the default
  // procedure, whose answer lets the creation continue.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    calls().set_window_long(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  const auto* card = reinterpret_cast<const Card*>(calls().get_window_long(window, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE find no Card yet and get the default treatment.
  if (card == nullptr) return calls().default_procedure(window, message, wparam, lparam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also marks the window as painted; without it Windows would keep sending
      // WM_PAINT.
      HDC dc = calls().begin_paint(window, &ps);
      paint(window, dc, *card);
      calls().end_paint(window, &ps);
      return 0;
    }
    // Here the sender supplies the device context in wparam, so there is no BeginPaint and
    // EndPaint pair.
    case WM_PRINTCLIENT: paint(window, reinterpret_cast<HDC>(wparam), *card); return 0;
    case WM_ERASEBKGND: return 1;  // the paint fills everything
    // The click is still delivered, but the window the user works in stays active.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_LBUTTONUP:
      // An empty function is skipped. Exceptions have to stop here, since they must not travel
      // through the system code that called this procedure. The card stays up until the callback
      // returns.
      try {
        if (*card->on_click) (*card->on_click)();
      } catch (...) {
        // Opening the application failed; the card still closes, as after its time.
      }
      calls().destroy_window(window);
      return 0;
    case WM_TIMER:
      if (wparam == kCloseTimer) calls().destroy_window(window);
      return 0;
    case WM_DESTROY:
      calls().kill_timer(window, kCloseTimer);
      // Ends the loop in notify_toast_window; without it that call would keep waiting after the
      // card is gone.
      calls().post_quit(0);
      return 0;
    default: return calls().default_procedure(window, message, wparam, lparam);
  }
}

bool register_card_class() {
  static const std::wstring name = to_wide(kToastCardClass);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &card_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name.c_str();
  // The class stays registered after a card closes, so a later card in the same process finds it
  // there and that counts as success. GetLastError is read only after a failed registration, when
  // its value belongs to that call.
  return calls().register_class(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

bool notify_toast_window(const ToastCardContent& content, const std::function<void()>& on_click,
                         std::chrono::milliseconds duration) {
  try {
    if (!register_card_class()) return false;
    RECT work{};
    if (calls().parameters(SPI_GETWORKAREA, 0, &work, 0) == FALSE) return false;
    TrayIcon icon = load_tray_icon();
    Card card{to_wide(content.title), to_wide(content.detail), static_cast<HICON>(icon.handle), &on_click};
    // The corner is measured back from the work area: with right 1920 and bottom 1040 the card
    // starts at 1920 - 16 - 360 = 1544 and 1040 - 16 - 84 = 940. WS_EX_TOOLWINDOW keeps it off the
    // task bar, and WS_EX_NOACTIVATE keeps a click from activating it.
    HWND window = calls().create_window(
        WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, to_wide(kToastCardClass).c_str(), card.title.c_str(),
        WS_POPUP, work.right - kToastCardMargin - kToastCardWidth, work.bottom - kToastCardMargin - kToastCardHeight,
        kToastCardWidth, kToastCardHeight, nullptr, nullptr, GetModuleHandleW(nullptr), &card);
    bool shown = window != nullptr;
    if (shown) {
      calls().set_timer(window, kCloseTimer, static_cast<UINT>(duration.count()), nullptr);
      calls().show_window(window, SW_SHOWNOACTIVATE);
      // The null window takes the messages of the whole thread, so other windows on it are served
      // meanwhile. The loop ends at WM_QUIT (0) and also at an error (-1).
      MSG message;
      while (calls().get_message(&message, nullptr, 0, 0) > 0) calls().dispatch_message(&message);
    }
    // Comes after the loop because painting uses the icon, and also runs when no window was made.
    // Only an icon marked from_program is destroyed here.
    if (icon.from_program) calls().destroy_icon(static_cast<HICON>(icon.handle));
    return shown;
  } catch (const std::exception&) {
    return false;  // a system function is missing: no card
  }
}

#else

bool notify_toast_window(const ToastCardContent&, const std::function<void()>&, std::chrono::milliseconds) {
  return false;
}

#endif

}  // namespace vesk::windows
