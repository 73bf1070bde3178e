#include "platform/webview/window_parts.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QShowEvent>
#include <QWindowStateChangeEvent>
#include <cstdio>

#include "app/core/logger.h"
#include "app/core/threads.h"
#include "platform/process.h"

namespace vesk::webview {

// ---- NativeWindow ----

NativeWindow::NativeWindow(std::shared_ptr<WebWindow::State> state) : state_(std::move(state)) {}

void NativeWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  state_->record_geometry();
  // Un-minimising by the desktop sends spontaneous show events; "shown" is
  // raised for the window's own shows only (the first one and every return
  // from hiding).
  if (!event->spontaneous()) state_->shown();
}

void NativeWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  state_->record_geometry();
}

void NativeWindow::closeEvent(QCloseEvent* event) {
  if (state_->closing()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void NativeWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  state_->record_geometry();
}

void NativeWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  state_->record_geometry();
}

void NativeWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) state_->record_geometry();
}

// ---- PageView ----

PageView::PageView(std::shared_ptr<WebWindow::State> state, QWidget* parent)
    : QWebEngineView(parent), state_(std::move(state)) {}

void PageView::dropEvent(QDropEvent* event) {
  // The page sees only the names of dropped files; the full local paths are
  // taken here, before the drop reaches the page, and paired with the page's
  // file entries when its "drop" event comes back.
  std::vector<std::string> paths;
  if (const QMimeData* mime = event->mimeData()) {
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  state_->files_dropped(std::move(paths));
  QWebEngineView::dropEvent(event);
}

// ---- AppPage ----

AppPage::AppPage(std::shared_ptr<WebWindow::State> state, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), state_(std::move(state)) {}

namespace {
NavigationKind navigation_kind(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked: return NavigationKind::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped: return NavigationKind::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted: return NavigationKind::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return NavigationKind::BackForward;
    case QWebEnginePage::NavigationTypeReload: return NavigationKind::Reload;
    case QWebEnginePage::NavigationTypeRedirect: return NavigationKind::Redirect;
    default: return NavigationKind::Other;
  }
}
}  // namespace

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
  bool own_inline = false;
  {
    std::lock_guard lock(state_->mutex);
    own_inline = state_->inline_load_pending && url.scheme() == "data";
    if (own_inline && main_frame) state_->inline_load_pending = false;
  }
  switch (decide_navigation(state_->options.navigation, state_->trusted_origin, url, navigation_kind(type), main_frame,
                            own_inline)) {
    case NavigationDecision::Accept: return true;
    case NavigationDecision::OpenExternally: open_externally(url); return false;
    case NavigationDecision::Refuse:
      app_log().warning("Navigation refused: " +
                        url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toStdString());
      return false;
  }
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
  // The application opens no second page window from the page: a link meant
  // for a new window goes to the desktop's opener instead.
  if (state_->options.navigation == NavigationPolicy::Anywhere) return this;
  return new LinkCatcher(profile());
}

namespace {
std::atomic<bool> g_echo_page_errors{false};
}

void echo_page_errors(bool on) { g_echo_page_errors = on; }

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
  if (level != ErrorMessageLevel || !g_echo_page_errors) return;
  std::fprintf(stderr, "[page] %s (%s:%d)\n", message.toStdString().c_str(), source.toStdString().c_str(), line);
}

// ---- LinkCatcher ----

LinkCatcher::LinkCatcher(QWebEngineProfile* profile) : QWebEnginePage(profile) {}

bool LinkCatcher::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  if (is_external_link(url)) open_externally(url);
  deleteLater();
  return false;
}

// ---- PageBridge ----

PageBridge::PageBridge(const std::shared_ptr<WebWindow::State>& state) : state_(state) {}

void PageBridge::call(const QString& token, double id, const QString& object, const QString& method,
                      const QString& args) {
  if (auto s = state_.lock()) s->page_call(token, id, object, method, args);
}

void PageBridge::domEvent(const QString& token, double id, const QString& record) {
  if (auto s = state_.lock()) s->page_dom_event(token, id, record);
}

// ---- desktop opener ----

void open_externally(const QUrl& url) {
  if (!is_external_link(url)) return;
  std::string link = url.toString(QUrl::FullyEncoded).toStdString();
  start_detached("open link", [link] {
    namespace pp = process;
    pp::SpawnOptions o;
    o.argv = {"xdg-open", link};
    o.stdout_mode = pp::Output::Null;
    o.stderr_mode = pp::Output::Null;
    o.new_session = true;
    o.outlives_app = true;
    try {
      // Waited to its end so that the handle never kills it (xdg-open may
      // stay while the browser it started runs).
      pp::ChildProcess::spawn(o)->wait();
    } catch (const std::exception& e) {
      app_log().warning(std::string("Cannot open the link in the desktop's browser: ") + e.what());
    }
  });
}

}  // namespace vesk::webview
