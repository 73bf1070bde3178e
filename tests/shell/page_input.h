#pragma once
// A user's hands on the page of a window: mouse clicks at an element's
// place and keys typed into whatever has the focus, sent to the web view's
// widget as the desktop would send them (not calls into the page's script).
#include <Qt>
#include <string>

#include "platform/webview/web_window.h"

namespace vesk::test {

// Scrolls the first element matching `selector` into view and clicks it with
// the left button at (fx, fy), fractions of its box (its centre by default).
// Fails the test when there is no such element.
void click(webview::WebWindow& window, const std::string& selector, double fx = 0.5, double fy = 0.5);
// Types `text` (UTF-8) key by key into the focused element.
void type_text(webview::WebWindow& window, const std::string& text);
// The mouse moved over the page to (x, y), CSS pixels of the view.
void move_mouse(webview::WebWindow& window, int x, int y);
// One key, with modifiers (Qt::Key_Return, Qt::Key_A + ControlModifier, ...).
void press_key(webview::WebWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Clicks the field `selector`, selects what it holds and types `text` over it.
void replace_text(webview::WebWindow& window, const std::string& selector, const std::string& text);

}  // namespace vesk::test
