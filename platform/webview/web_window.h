#pragma once
// A window of the web-view layer: a top-level QMainWindow whose central widget
// is a QWebEngineView showing one page.
//
// Every public method may be called from any thread. Work on Qt objects is
// carried to the GUI thread; a method that returns a result waits for it
// there (directly when already on the GUI thread). Calls on a closed window
// fail with GuiUnavailable or do nothing, as each says; the object itself
// stays valid for the life of the process, so threads that still hold it at
// shutdown never touch freed memory.
#include <QtGlobal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/file_dialogs.h"
#include "app/core/json.h"
#include "app/core/page_channel.h"
#include "platform/webview/page_policy.h"

class QMainWindow;
class QWebEngineView;

namespace vesk::webview {

// An object whose methods the page calls as window.<name>.<method>(...args);
// each call returns a Promise of the handler's JSON result.
struct ExposedObject {
  std::string name;                  // "veskApi"
  std::vector<std::string> methods;  // the names the page may call
  // Runs one call, on a new thread of its own. `args` is the JSON array of
  // the page's arguments (trailing ones the page left out are absent). A
  // throw becomes {"ok": false, "error": <text>}.
  std::function<Json(const std::string& method, const Json& args)> handler;
  // Window event dispatched once the object is usable; "" gives the
  // lower-cased name + "ready" ("veskapiready").
  std::string ready_event;
};

struct WindowOptions {
  std::string title;
  // The page: an address (the application's pages are served on 127.0.0.1 by
  // a PageServer), or, when `url` is empty, inline HTML shown as is.
  std::string url;
  std::string html;
  int width = 800;
  int height = 600;
  std::optional<int> x, y;  // none: centred on the screen
  bool resizable = true;
  bool text_select = true;
  int min_width = 0;
  int min_height = 0;
  bool frameless = false;
  std::string background_color = "#ffffff";
  bool start_hidden = false;
  std::vector<ExposedObject> exposed;
  // The origin of the application's own documents in this window
  // ("http://127.0.0.1:<port>"). Only such a document, in the main frame,
  // gets the exposed objects, the document events and any permission. ""
  // takes the origin of `url` when it is on 127.0.0.1 and the window keeps to
  // its origin; an inline page is trusted as loaded. A window free to browse
  // elsewhere trusts nothing unless told.
  std::string trusted_origin;
  NavigationPolicy navigation = NavigationPolicy::TrustedOriginOnly;
  // none: an off-the-record profile, thrown away with the window (nothing the
  // page stores outlives it). A folder: a persistent profile there, cookies
  // kept in its SQLite "Cookies" store (the service login window).
  std::optional<std::filesystem::path> persistent_storage;
  // How long evaluate_js waits for the first page load.
  std::chrono::milliseconds load_timeout{20000};
};

class WebWindow final : public PageChannel, public FileDialogs {
 public:
  using Handler = std::function<void()>;
  // Answers exactly false to cancel the close; nothing (or true) lets it go on.
  using ClosingHandler = std::function<std::optional<bool>()>;
  using DomHandler = std::function<void(const Json& event)>;

  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // ---- events ----
  // Every show of the window (the first one and each return from hiding);
  // each handler runs on a new thread of its own, never the GUI thread.
  void on_shown(Handler handler);
  // Every completed load of the page (reloads included); own thread each.
  void on_loaded(Handler handler);
  // Every close request (the desktop's, close(), destroy()), on the GUI
  // thread inside the close: the handler must not wait for the GUI thread.
  void on_closing(ClosingHandler handler);

  // ---- the page ----
  // Runs `script` in the page's main world on the GUI thread and returns its
  // value: text, number, boolean, a map or list for objects, null for null
  // and undefined. The caller waits; evaluations are serialised. Waits up to
  // `load_timeout` for the first load. Throws GuiUnavailable at once on the
  // GUI thread, on a closed window or after the GUI loop ended, and when the
  // script throws (the message names the error, never the script's text).
  Json evaluate_js(const std::string& script) override;
  void load_url(const std::string& url);
  std::string url() const;
  // Subscribes to an event of the page's document. The handler receives the
  // event as a map (its plain fields; for drag events `dataTransfer` with
  // `files`, each {name, size, type, lastModified} and, for a file dropped
  // from the desktop, `fullPath`), on a new thread per delivered event.
  // `debounce_ms` > 0 delivers only the last event of a burst. The default
  // action is prevented in the page when asked, also for events that the
  // debounce does not deliver. Lasts across reloads.
  void subscribe_dom_event(const std::string& event, DomHandler handler, bool prevent_default = false,
                           int debounce_ms = 0);

  // ---- window operations (any thread; wait for the GUI thread) ----
  void show();     // shows (and raises) the window
  void hide();     // off screen and out of the task bar
  void restore();  // un-minimises
  void minimize();
  void toggle_maximize();  // maximise, or back to normal when maximised
  void destroy();          // a close request: passes through on_closing
  void move(int x, int y);
  void resize(int width, int height);
  void set_title(const std::string& title);
  // The compositor moves or resizes the window while the mouse button that
  // the page saw go down stays pressed. False when the platform refuses.
  bool start_move();
  bool start_resize(Qt::Edges edges);
  // Runs fn on the GUI thread with the native window (null once closed) and
  // waits; for the window shell's own actions.
  void with_native(const std::function<void(QMainWindow*)>& fn);

  // ---- state (any thread, no waiting) ----
  int x() const;
  int y() const;
  int width() const;
  int height() const;
  bool maximized() const;
  bool minimized() const;
  bool visible() const;
  bool closed() const;
  // Calls of the exposed objects that the page made and that have not
  // returned yet (a closed window's too).
  int page_calls_running() const;
  const WindowOptions& options() const;
  std::string trusted_origin() const;

  // ---- Qt objects (GUI thread only; null once closed) ----
  QMainWindow* native() const;
  QWebEngineView* view() const;

  // ---- file dialogs (FileDialogs) ----
  // Shown modal on the GUI thread while the caller waits. Filters read
  // "Description (*.a;*.b)". Nothing (or empty) when the user cancels.
  std::optional<std::string> open_file(const std::string& directory, const std::vector<std::string>& filters) override;
  std::vector<std::string> open_files(const std::string& directory, const std::vector<std::string>& filters) override;
  std::optional<std::string> save_file(const std::string& directory, const std::string& proposed_name,
                                       const std::vector<std::string>& filters) override;
  std::optional<std::string> choose_folder(const std::string& directory) override;

  struct State;  // shared with the Qt objects of the window

 private:
  friend class WebViewApp;
  explicit WebWindow(WindowOptions options);
  void build();  // GUI thread
  std::shared_ptr<State> state_;
};

}  // namespace vesk::webview
