#pragma once
// The Qt objects behind a WebWindow and the state they share with it. Private
// to the layer.
#include <QMainWindow>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/bridge_script.h"
#include "platform/webview/gui_thread.h"
#include "platform/webview/web_window.h"

namespace vesk::webview {

class NativeWindow;
class PageView;
class AppPage;
class PageBridge;

struct WebWindow::State : std::enable_shared_from_this<WebWindow::State> {
  explicit State(WindowOptions o) : options(std::move(o)) {}

  WindowOptions options;
  std::string trusted_origin;  // "" for an inline page
  std::string token;           // secret the page's calls carry

  mutable std::mutex mutex;
  std::condition_variable load_cv;
  bool loaded_once = false;
  bool closed = false;
  bool inline_load_pending = false;  // the window's own setHtml is on its way
  std::vector<Handler> shown_handlers, loaded_handlers;
  std::vector<ClosingHandler> closing_handlers;
  struct Subscription {
    DomSubscriptionSpec spec;
    DomHandler handler;
  };
  std::map<int, Subscription> subscriptions;
  int next_subscription = 1;
  // Evaluations sent to the page and not answered yet, with the load they
  // were sent into; a finished later load fails those its document dropped.
  struct SentScript {
    std::shared_ptr<Pending<std::optional<std::string>>> pending;
    unsigned generation;
  };
  std::vector<SentScript> sent_scripts;
  unsigned load_generation = 0;
  // The load whose document forbade eval (its security policy): statements
  // are no longer offered to eval there.
  std::optional<unsigned> eval_refused_in_load;
  std::vector<std::string> dropped_paths;  // local files of the last drop on the view
  std::chrono::steady_clock::time_point dropped_at;
  std::string current_url;

  std::mutex eval_mutex;  // evaluations run one at a time

  std::atomic<int> x{0}, y{0}, width{0}, height{0};
  std::atomic<bool> maximized{false}, minimized{false}, visible{false};
  std::atomic<int> page_calls{0};  // calls of the exposed objects not done yet

  // Answers of the exposed objects on their way to the page: those ready
  // before the GUI thread comes to them go in one script.
  std::mutex answers_mutex;
  std::vector<std::string> answers_waiting;
  bool answers_posted = false;

  // GUI thread only.
  QPointer<NativeWindow> native;
  QPointer<PageView> view;
  QPointer<AppPage> page;
  QPointer<QWebEngineProfile> profile;
  QPointer<PageBridge> bridge;

  // ---- GUI thread ----
  void record_geometry();
  void shown();
  bool closing();  // false: the close is cancelled
  void gone();     // the window is closed for good
  void load_started();
  void load_finished(bool ok);
  void render_process_gone();
  void page_call(const QString& token, double id, const QString& object, const QString& method, const QString& args);
  static void send_waiting_answers(const std::shared_ptr<State>& s);  // GUI thread
  void page_dom_event(const QString& token, double id, const QString& record);
  void files_dropped(std::vector<std::string> paths);
  bool document_trusted() const;
  void install_bridge_script();
  BridgeScriptConfig bridge_config() const;
  // Fails the scripts still waiting (only those sent before the load of
  // `before_generation`, when given).
  void fail_sent_scripts(const std::string& why, std::optional<unsigned> before_generation = std::nullopt);
};

class NativeWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit NativeWindow(std::shared_ptr<WebWindow::State> state);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::shared_ptr<WebWindow::State> state_;
};

class PageView : public QWebEngineView {
  Q_OBJECT
 public:
  PageView(std::shared_ptr<WebWindow::State> state, QWidget* parent);

 protected:
  void dropEvent(QDropEvent* event) override;

 private:
  std::shared_ptr<WebWindow::State> state_;
};

class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(std::shared_ptr<WebWindow::State> state, QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  std::shared_ptr<WebWindow::State> state_;
};

// The page a link opened "in a new window" lands in: it hands the address to
// the desktop's opener and goes away.
class LinkCatcher : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit LinkCatcher(QWebEngineProfile* profile);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
};

// The object the page's script reaches over QWebChannel.
class PageBridge : public QObject {
  Q_OBJECT
 public:
  explicit PageBridge(const std::shared_ptr<WebWindow::State>& state);

  Q_INVOKABLE void call(const QString& token, double id, const QString& object, const QString& method,
                        const QString& args);
  Q_INVOKABLE void domEvent(const QString& token, double id, const QString& record);

 private:
  std::weak_ptr<WebWindow::State> state_;
};

// Page console errors go to stderr (the GUI's debug mode).
void echo_page_errors(bool on);

// Hands a web or mail link to the desktop's opener (xdg-open), detached.
void open_externally(const QUrl& url);

}  // namespace vesk::webview
