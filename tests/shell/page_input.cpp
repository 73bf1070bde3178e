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

void click(webview::WebWindow& window, const std::string& selector) {
  Json at = window.evaluate_js("(() => { const e = document.querySelector(" + Json(selector).dump() +
                               "); if (!e) return null; e.scrollIntoView({block: 'center'}); "
                               "const r = e.getBoundingClientRect(); "
                               "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  ASSERT_TRUE(at.is_array()) << "no element " << selector;
  QPoint point(at[0].get<int>(), at[1].get<int>());
  on_gui([&] {
    QWidget* target = input_widget(window);
    target->activateWindow();
    target->setFocus();
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
    return true;
  });
}

void type_text(webview::WebWindow& window, const std::string& text) {
  on_gui([&] {
    QTest::keyClicks(input_widget(window), QString::fromStdString(text));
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
}

}  // namespace vesk::test
