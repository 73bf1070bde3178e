#include "tests/shell/page_input.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTest>
#include <QWebEngineView>

#include "tests/support/qt/gui_test.h"

namespace vesk::test {

namespace {

// The widget that receives the web view's input.
QWidget* input_widget(webview::WebWindow& window) {
  QWebEngineView* view = window.view();
  return view->focusProxy() ? view->focusProxy() : view;
}

}  // namespace

void click(webview::WebWindow& window, const std::string& selector, double fx, double fy) {
  // A window just shown may drop the first input it gets: the click is sent
  // again until the element has seen a button go down (never twice once it has).
  for (int attempt = 0; attempt < 5; ++attempt) {
    Json at =
        window.evaluate_js("(() => { const e = document.querySelector(" + Json(selector).dump() +
                           "); if (!e) return null; e.scrollIntoView({block: 'center'}); "
                           "window.__pressed = false; "
                           "e.addEventListener('mousedown', () => { window.__pressed = true; }, {once: true}); "
                           "const r = e.getBoundingClientRect(); "
                           "return [Math.round(r.left + r.width * " +
                           std::to_string(fx) + "), Math.round(r.top + r.height * " + std::to_string(fy) + ")]; })()");
    ASSERT_TRUE(at.is_array()) << "no element " << selector;
    QPoint point(at[0].get<int>(), at[1].get<int>());
    on_gui([&] {
      QWidget* target = input_widget(window);
      target->activateWindow();
      target->setFocus();
      QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
      return true;
    });
    if (wait_for_page(window, "window.__pressed === true", std::chrono::seconds(3))) return;
  }
  FAIL() << "the page never saw the click on " << selector;
}

void type_text(webview::WebWindow& window, const std::string& text) {
  on_gui([&] {
    QTest::keyClicks(input_widget(window), QString::fromStdString(text));
    return true;
  });
}

void move_mouse(webview::WebWindow& window, int x, int y) {
  on_gui([&] {
    // A move without a button given to the widget only warps the X pointer,
    // and the X window on top there (another program's, on a shared display)
    // gets the motion: the move goes to the program's own window instead.
    QWidget* target = input_widget(window);
    QWidget* top = target->window();
    QTest::mouseMove(top->windowHandle(), target->mapTo(top, QPoint(x, y)));
    return true;
  });
}

void press_key(webview::WebWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  on_gui([&] {
    QTest::keyClick(input_widget(window), key, modifiers);
    return true;
  });
}

void replace_text(webview::WebWindow& window, const std::string& selector, const std::string& text) {
  click(window, selector);
  press_key(window, Qt::Key_A, Qt::ControlModifier);
  type_text(window, text);
  std::string holds = "document.querySelector(" + Json(selector).dump() + ").value === " + Json(text).dump();
  ASSERT_TRUE(wait_for_page(window, holds, std::chrono::seconds(10))) << "typing into " << selector << " was lost";
}

}  // namespace vesk::test
