#include "platform/webview/webview_app.h"

#include <QApplication>
#include <QEvent>

#include "platform/webview/window_parts.h"

namespace vesk::webview {

namespace {
std::atomic<WebViewApp*> g_instance{nullptr};
}

WebViewApp::WebViewApp(int& argc, char** argv, GuiOptions options) : options_(options) {
  // Qt WebEngine shares GL contexts with the widgets (the video layer too).
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  app_ = std::make_unique<QApplication>(argc, argv);
  // The layer decides when the loop ends: a window hidden to the tray is
  // still open.
  QApplication::setQuitOnLastWindowClosed(false);
  gui_loop_starting();
  echo_page_errors(options_.debug);
  g_instance = this;
}

WebViewApp::~WebViewApp() {
  gui_loop_finished();
  std::vector<WebWindow*> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(open_);
  }
  for (WebWindow* w : open) {
    w->state_->gone();
    delete w->state_->native.data();
  }
  // Pages go before their profiles (deferred deletes), and both before Qt.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  servers_.clear();
  g_instance = nullptr;
  app_.reset();
}

WebViewApp* WebViewApp::instance() { return g_instance.load(); }

PageServer& WebViewApp::serve(const std::filesystem::path& root, int port) {
  auto server = std::make_unique<PageServer>(root, port);
  std::lock_guard lock(mutex_);
  servers_.push_back(std::move(server));
  return *servers_.back();
}

WebWindow& WebViewApp::create_window(WindowOptions options) {
  return *call_on_gui<WebWindow*>(
      [this, options = std::move(options)]() mutable {
        // Never freed: threads may hold a window to the end of the process.
        auto* window = new WebWindow(std::move(options));
        {
          std::lock_guard lock(mutex_);
          open_.push_back(window);
        }
        window->build();
        QObject::connect(window->state_->native.data(), &QObject::destroyed, app_.get(),
                         [this, window] { window_closed(window); });
        return window;
      },
      true);
}

std::vector<WebWindow*> WebViewApp::windows() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void WebViewApp::window_closed(WebWindow* window) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    std::erase(open_, window);
    last = open_.empty() && running_ && options_.quit_on_last_window_closed;
  }
  window->state_->gone();
  if (last) QCoreApplication::quit();
}

int WebViewApp::run() {
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    if (open_.empty() && options_.quit_on_last_window_closed) return 0;
  }
  int status = QApplication::exec();
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  gui_loop_finished();
  for (WebWindow* w : windows()) w->state_->load_cv.notify_all();
  return status;
}

void WebViewApp::quit() {
  post_to_gui([] { QCoreApplication::quit(); });
}

}  // namespace vesk::webview
