#include "app/player/window_effects.h"

#include <QMainWindow>
#include <QQuickWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace vesk::player {
namespace {
// Drawn on the GUI thread only.
int next_freeze_token() {
  static int last = 0;
  return ++last;
}
}  // namespace

bool make_page_transparent(QMainWindow* window) {
  QWidget* view = window->centralWidget();
  if (!view) return false;
  if (auto* web = qobject_cast<QWebEngineView*>(view)) web->page()->setBackgroundColor(Qt::transparent);
  // The page is drawn by a Quick widget under the view: only with these
  // attributes and a transparent clear colour is it composed with alpha over
  // its sibling, the video widget.
  for (QWidget* child : view->findChildren<QWidget*>()) {
    child->setAttribute(Qt::WA_AlwaysStackOnTop, true);
    child->setAttribute(Qt::WA_TranslucentBackground, true);
    if (auto* quick = qobject_cast<QQuickWidget*>(child)) quick->setClearColor(Qt::transparent);
  }
  return true;
}

int freeze_window(QMainWindow* window) {
  window->setUpdatesEnabled(false);
  return next_freeze_token();
}

void unfreeze_window(QMainWindow* window) {
  window->setUpdatesEnabled(true);
  window->update();
}

void set_full_screen(QMainWindow* window, bool on) {
  if (on) {
    window->showFullScreen();
  } else {
    window->showNormal();
  }
}

}  // namespace vesk::player
