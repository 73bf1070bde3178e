/*
 * Builds a browser window on the GUI thread and lets other threads drive it. A WebWindow is a
 * handle on a shared State; build() makes the native window, profile, view and page and connects
 * the page's signals to State's methods. Window operations travel through call_on_gui, while
 * evaluate_js sends a wrapped script and waits for its JSON answer. In the other direction the
 * page calls exposed objects or reports DOM events with a token, handlers run on detached threads,
 * and answers return to the page in batches. State's mutex guards the handler lists,
 * subscriptions, load generation and sent scripts.
 */
#include "platform/webview/web_window.h"

#include <openssl/rand.h>

#include <QApplication>
#include <QMetaEnum>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>
#include <string_view>
#include <utility>

#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "platform/webview/dom_events.h"
#include "platform/webview/script_form.h"
#include "platform/webview/window_parts.h"

namespace vesk::webview {

namespace {

constexpr const char* kBridgeScriptName = "vesk-bridge";

// Sixteen random bytes become 32 hex digits, the high half of each byte first: 0x2f gives "2f". A
// failing generator throws, so no window is made with a predictable token.
std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the page token");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Runs a handler of a window event on a thread of its own.
void run_handlers_detached(const char* what, std::vector<WebWindow::Handler> handlers) {
  // The handlers may overlap and finish in any order, and none of them holds up the GUI thread.
  for (auto& h : handlers) start_detached(what, std::move(h));
}

// The end of both wrappers below: the answer {"ok": true, "value": v} or
// {"ok": false, "error": text} as JSON text (a throw is reported by its error
// alone), keys in the page's order.
constexpr std::string_view kAnswerTail =
    "    return JSON.stringify({ ok: false, error: String(e) });\n"
    "  }\n"
    "  if (v === undefined) v = null;\n"
    "  try { var t = JSON.stringify({ ok: true, value: v }); if (t !== undefined) return t; } catch (e) {}\n"
    "  return '{\"ok\": true, \"value\": null}';\n"
    "})()";

// A script that is one expression (is_one_expression), evaluated in place:
// no eval, which the page's security policy may forbid.
std::string wrap_expression(const std::string& script) {
  // The line break after the script keeps a closing // comment in it from swallowing the bracket.
  // Trailing semicolons have to go, because "(1;)" does not compile.
  return "(function () {\n  var v;\n  try { v = (\n" + std::string(without_trailing_semicolons(script)) +
         "\n); }\n  catch (e) {\n" + std::string(kAnswerTail);
}

// Any script, statements too, travelling as a string literal and run by an
// indirect eval, so that it gives its completion value; answers {"csp": true}
// on a page whose policy forbids eval.
std::string wrap_script(const std::string& script) {
  // Being indirect, the eval runs in the global scope: a var or function the script declares stays
  // on the page instead of ending with the wrapper function.
  return "(function () {\n  var v;\n  try { v = (0, eval)(" + to_page_json(Json(script)) +
         "); }\n  catch (e) {\n"
         "    if (e instanceof EvalError && /Content Security Policy/.test(String(e))) return '{\"csp\": true}';\n" +
         std::string(kAnswerTail);
}

// Statements where eval is forbidden: run as they are inside a try block,
// whose completion value is the script's own; a throw completes with this
// marker before its error.
constexpr std::string_view kThrownMarker = "\x1fvesk: the script threw: ";
std::string wrap_statements(const std::string& script) {
  // run_in_page looks for the marker at the start of the result: a script that throws the text "x"
  // completes with the marker followed by x, and the marker is cut off again.
  return "try {\n" + script + "\n} catch (e) { " + to_page_json(Json(kThrownMarker)) + " + String(e) }";
}

// One call of an exposed object, counted from its start on the GUI thread
// until its task lets go of it: after its answer is on its way, or at once
// when no thread could run it.
class CountedPageCall {
 public:
  explicit CountedPageCall(const std::shared_ptr<WebWindow::State>& state) : state_(state) { ++state->page_calls; }
  ~CountedPageCall() {
    // State may be freed before the call ends; the weak pointer keeps a slow handler from
    // prolonging its life.
    if (auto s = state_.lock()) --s->page_calls;
  }
  CountedPageCall(const CountedPageCall&) = delete;
  CountedPageCall& operator=(const CountedPageCall&) = delete;

 private:
  std::weak_ptr<WebWindow::State> state_;
};

// Works recursively through lists and maps. A QVariantMap is sorted by key, so the page's own key
// order is already lost here; the wrapped scripts avoid that by returning JSON text. An invalid
// variant becomes null.
Json variant_to_json(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::UnknownType: return nullptr;
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return v.toLongLong();
    case QMetaType::Double: return v.toDouble();
    case QMetaType::QVariantList: {
      Json list = Json::array();
      for (const QVariant& item : v.toList()) list.push_back(variant_to_json(item));
      return list;
    }
    case QMetaType::QVariantMap: {
      Json map = Json::object();
      const QVariantMap items = v.toMap();
      for (auto it = items.begin(); it != items.end(); ++it) map[it.key().toStdString()] = variant_to_json(it.value());
      return map;
    }
    default: return v.toString().toStdString();  // a QString, or anything else as its text
  }
}

}  // namespace

// ---------------------------------------------------------------- State (GUI thread)

void WebWindow::State::record_geometry() {
  // Once the widget is gone the last recorded values stay. The copies let the getters answer
  // without touching the widget, which belongs to the GUI thread.
  if (!native) return;
  QRect g = native->geometry();
  x = g.x();
  y = g.y();
  width = g.width();
  height = g.height();
  maximized = native->isMaximized();
  minimized = native->isMinimized();
  visible = native->isVisible();
}

void WebWindow::State::shown() {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex);
    // Copied so that the handlers are started without the lock, which on_shown needs too.
    handlers = shown_handlers;
  }
  run_handlers_detached("window shown", std::move(handlers));
}

// Returns whether the window may close. The handlers run here one after another, because their
// answers are needed before going on. A single false vetoes the closing, though the remaining
// handlers are still asked; true, no answer or a std::exception counts as consent.
bool WebWindow::State::closing() {
  std::vector<ClosingHandler> handlers;
  {
    std::lock_guard lock(mutex);
    // A window already closed agrees at once, without asking its handlers a second time.
    if (closed) return true;
    handlers = closing_handlers;
  }
  bool cancel = false;
  for (auto& h : handlers) {
    try {
      std::optional<bool> answer = h();
      if (answer.has_value() && *answer == false) cancel = true;
    } catch (const std::exception& e) {
      app_log().error(std::string("Window closing handler failed: ") + e.what());
    }
  }
  if (cancel) return false;
  gone();
  return true;
}

// The flag is set before the notification, so that threads woken in wait_for_first_load see it.
// The locked scope ends before fail_sent_scripts, which takes the same mutex itself.
void WebWindow::State::gone() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  load_cv.notify_all();
  fail_sent_scripts("the window is gone");
  visible = false;
}

void WebWindow::State::load_started() {
  std::lock_guard lock(mutex);
  // Each script is stamped with this number when it is sent, which tells the scripts of an earlier
  // document from those of the present one.
  ++load_generation;
}

void WebWindow::State::load_finished(bool ok) {
  // A script sent into a document that a load has since replaced may never
  // answer. Its answer, when it comes, comes at once; past a grace period the
  // waiting caller is told. (A refused navigation also ends in a finished
  // load, without replacing anything: those scripts answer in time.)
  unsigned generation;
  {
    std::lock_guard lock(mutex);
    // Taken now and not when the timer fires, so that scripts sent during later loads are spared.
    // If load 3 finishes here, then two seconds later the unanswered scripts stamped 2 or less
    // fail, while those stamped 3 or more go on waiting.
    generation = load_generation;
  }
  if (native) {
    // The timer does not keep State alive, and with the native window as its context it does not
    // fire once that is destroyed.
    std::weak_ptr<State> weak = weak_from_this();
    QTimer::singleShot(2000, native, [weak, generation] {
      if (auto s = weak.lock()) s->fail_sent_scripts("the page was replaced before it ran the script", generation);
    });
  }
  // A failed load leaves loaded_once as it was, so a caller waiting for the first load waits on
  // for a successful one or its time-out.
  if (!ok) return;
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex);
    loaded_once = true;
    handlers = loaded_handlers;
  }
  load_cv.notify_all();
  run_handlers_detached("page loaded", std::move(handlers));
}

void WebWindow::State::render_process_gone() { fail_sent_scripts("the page's process ended"); }

// Without before_generation every script is dropped and its caller failed; with it, only those of
// earlier generations. Settled ones leave the list in both cases, and fail() has no effect on
// them. The callers are failed after the unlock, so that a woken thread need not wait for this
// mutex.
void WebWindow::State::fail_sent_scripts(const std::string& why, std::optional<unsigned> before_generation) {
  std::vector<SentScript> dropped;
  {
    std::lock_guard lock(mutex);
    auto keep = std::partition(sent_scripts.begin(), sent_scripts.end(), [&](const SentScript& s) {
      return !s.pending->settled() && before_generation && s.generation >= *before_generation;
    });
    dropped.assign(keep, sent_scripts.end());
    sent_scripts.erase(keep, sent_scripts.end());
  }
  for (auto& s : dropped) s.pending->fail(why);
}

// Judged by the page's present URL, so a window that has navigated elsewhere is refused until it
// returns. Without a trusted origin only a data: document, the form in which setHtml loads its
// text, or an empty URL passes.
bool WebWindow::State::document_trusted() const {
  if (!page) return false;
  QUrl url = page->url();
  if (trusted_origin.empty()) return url.scheme() == "data" || url.isEmpty();
  return origin_of(url) == trusted_origin;
}

// Reads the subscriptions, so the caller must hold the mutex, as install_bridge_script does.
BridgeScriptConfig WebWindow::State::bridge_config() const {
  BridgeScriptConfig config;
  config.token = token;
  config.trusted_origin = trusted_origin;
  config.select_text = options.text_select;
  for (const auto& o : options.exposed) config.objects.push_back({o.name, o.methods, o.ready_event});
  for (const auto& [id, sub] : subscriptions) config.subscriptions.push_back(sub.spec);
  return config;
}

void WebWindow::State::install_bridge_script() {
  if (!page) return;
  BridgeScriptConfig config;
  {
    std::lock_guard lock(mutex);
    config = bridge_config();
  }
  QWebEngineScriptCollection& scripts = page->scripts();
  // The old copy goes first, or each new document would run both.
  for (const QWebEngineScript& old : scripts.find(kBridgeScriptName)) scripts.remove(old);
  QWebEngineScript script;
  script.setName(kBridgeScriptName);
  script.setSourceCode(QString::fromStdString(build_bridge_script(config)));
  // Runs before the page's own scripts, so that they find the bridge in place. Only documents
  // created after the insertion get it.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  scripts.insert(script);
}

// Finds the target on the GUI thread, runs its handler on another thread and queues the answer for
// send_waiting_answers, so a slow handler does not freeze the window. A call with a wrong token,
// from an untrusted document or for an unknown object is dropped without an answer.
void WebWindow::State::page_call(const QString& page_token, double id, const QString& object, const QString& method,
                                 const QString& args_text) {
  // Only the application's own document, which alone knows the token, may call.
  if (page_token.toStdString() != token || !document_trusted()) return;
  const ExposedObject* target = nullptr;
  for (const auto& o : options.exposed)
    if (QString::fromStdString(o.name) == object) target = &o;
  if (!target) return;
  // The id comes as a JavaScript number, a double, which holds whole numbers exactly up to 2 to
  // the power 53.
  auto call_id = static_cast<long long>(id);
  std::string name = method.toStdString();
  std::string text = args_text.toStdString();
  auto handler = target->handler;
  std::weak_ptr<State> weak = weak_from_this();
  // Made before the thread starts, so that page_calls_running includes a call accepted but not yet
  // begun. Copies of the task share the one guard, and the count falls once.
  auto counted = std::make_shared<CountedPageCall>(shared_from_this());
  start_detached("command " + name, [weak, counted, handler, call_id, name, text] {
    Json result;
    try {
      Json args = parse_json_exact(text);
      result = handler(name, args);
    } catch (const std::exception& e) {
      // Arguments that do not parse end here as well as a failing handler, so that the page gets
      // an error answer instead of none.
      result = Json{{"ok", false}, {"error", e.what()}};
    }
    std::string statement = resolve_statement(call_id, to_page_json(result));
    auto s = weak.lock();
    if (!s) return;
    bool post = false;
    {
      std::lock_guard lock(s->answers_mutex);
      s->answers_waiting.push_back(std::move(statement));
      // Only the first answer since the last flush posts a task. If three arrive before it runs,
      // the first posts and the other two travel in the same script.
      post = !std::exchange(s->answers_posted, true);
    }
    if (post) post_to_gui([weak] { send_waiting_answers(weak.lock()); });
  });
}

// Every answer ready by now, in the order they came, in one script: each
// script run in the page is one trip to its process and one compilation.
void WebWindow::State::send_waiting_answers(const std::shared_ptr<State>& s) {
  if (!s) return;
  std::vector<std::string> answers;
  {
    std::lock_guard lock(s->answers_mutex);
    answers.swap(s->answers_waiting);
    // Cleared in the same locked step that takes the answers: one arriving afterwards finds false
    // and posts a flush of its own, so none is left lying.
    s->answers_posted = false;
  }
  // The page may have closed or navigated away while the handlers ran; their answers are then
  // dropped rather than run in a foreign document.
  if (!s->page || !s->document_trusted()) return;
  std::string script;
  for (const std::string& answer : answers) script += answer + "\n";
  s->page->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
}

void WebWindow::State::page_dom_event(const QString& page_token, double id, const QString& record_text) {
  if (page_token.toStdString() != token || !document_trusted()) return;
  DomHandler handler;
  std::vector<std::string> dropped;
  Json record;
  try {
    record = Json::parse(record_text.toStdString());
  } catch (const std::exception&) {
    return;
  }
  {
    std::lock_guard lock(mutex);
    auto it = subscriptions.find(static_cast<int>(id));
    if (it == subscriptions.end()) return;
    handler = it->second.handler;
    // files_dropped leaves the paths here for the page's drop record to collect. The swap hands
    // them out once, and after ten seconds they count as stale: a record arriving 12 seconds after
    // the drop gets none.
    if (record.value("type", "") == "drop" &&
        std::chrono::steady_clock::now() - dropped_at < std::chrono::seconds(10)) {
      dropped.swap(dropped_paths);
    }
  }
  if (!dropped.empty()) attach_dropped_paths(record, dropped);
  start_detached("page event", [handler, record] { handler(record); });
}

void WebWindow::State::files_dropped(std::vector<std::string> paths) {
  std::lock_guard lock(mutex);
  // Replaces paths of an earlier drop that no record has collected.
  dropped_paths = std::move(paths);
  dropped_at = std::chrono::steady_clock::now();
}

// ---------------------------------------------------------------- WebWindow

WebWindow::WebWindow(WindowOptions options) : state_(std::make_shared<State>(std::move(options))) {
  auto& o = state_->options;
  for (auto& e : o.exposed) {
    // An object named "Api" without an event of its own gets "apiready".
    if (e.ready_event.empty()) e.ready_event = to_lower_ascii(e.name) + "ready";
  }
  state_->trusted_origin = o.trusted_origin;
  // A loopback URL counts as the application's own when the window is confined to its origin. The
  // port is part of that origin, so another local server remains foreign. For other hosts the
  // origin stays empty.
  if (state_->trusted_origin.empty() && !o.url.empty() && o.navigation == NavigationPolicy::TrustedOriginOnly) {
    QUrl url(QString::fromStdString(o.url));
    if (url.host() == "127.0.0.1") state_->trusted_origin = origin_of(url);
  }
  state_->token = random_token();
}

WebWindow::~WebWindow() = default;

// Must run on the GUI thread, since it creates widgets. The bridge and the signal connections come
// before the load is started, so that the first document finds its objects and no load signal is
// missed.
void WebWindow::build() {
  auto s = state_;
  const auto& o = s->options;
  auto* native = new NativeWindow(s);
  // Closing deletes the widget while State may live on, which is why window_op tests native before
  // each use.
  native->setAttribute(Qt::WA_DeleteOnClose);
  native->setWindowTitle(QString::fromStdString(o.title));
  if (o.frameless) native->setWindowFlag(Qt::FramelessWindowHint, true);
  QColor background(QString::fromStdString(o.background_color));
  QPalette palette = native->palette();
  palette.setColor(QPalette::Window, background);
  native->setPalette(palette);
  native->setAutoFillBackground(true);

  QWebEngineProfile* profile = nullptr;
  if (o.persistent_storage) {
    // A storage folder ending in "login" gives the profile name "vesk-login"; having a name is
    // what lets the profile keep data on disk.
    std::string name = "vesk-" + o.persistent_storage->filename().string();
    profile = new QWebEngineProfile(QString::fromStdString(name));
    profile->setPersistentStoragePath(QString::fromStdString(o.persistent_storage->string()));
    profile->setCachePath(QString::fromStdString((*o.persistent_storage / "Cache").string()));
    // Session cookies are stored too, so a login that rests on them survives a restart.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  } else {
    profile = new QWebEngineProfile();  // no storage name: off the record
  }
  auto* view = new PageView(s, native);
  auto* page = new AppPage(s, profile, view);
  page->setBackgroundColor(background);
  view->setPage(page);
  native->setCentralWidget(view);
  // The profile must outlive its page: it goes once the window is gone.
  QObject::connect(native, &QObject::destroyed, profile, [profile] { profile->deleteLater(); });

  s->native = native;
  s->view = view;
  s->page = page;
  s->profile = profile;

  // A URL without a trusted origin gets neither clipboard access nor the bridge; an inline page,
  // which has no URL, counts as the application's own.
  bool trusted_pages = !s->trusted_origin.empty() || o.url.empty();
  if (trusted_pages) {
    auto* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
    auto* bridge = new PageBridge(s);
    // Owned by the page from here on, and deleted with it.
    bridge->setParent(page);
    auto* channel = new QWebChannel(page);
    channel->registerObject(kBridgeChannelName, bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    s->bridge = bridge;
    s->install_bridge_script();
  }

  // With native as the context object these connections end with the window. Until then the
  // lambdas hold State by shared pointer and keep it alive.
  QObject::connect(page, &QWebEnginePage::loadStarted, native, [s] { s->load_started(); });
  QObject::connect(page, &QWebEnginePage::loadFinished, native, [s](bool ok) { s->load_finished(ok); });
  QObject::connect(page, &QWebEnginePage::urlChanged, native, [s](const QUrl& url) {
    std::lock_guard lock(s->mutex);
    s->current_url = url.toString().toStdString();
  });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, native,
                   [s](QWebEnginePage::RenderProcessTerminationStatus, int) { s->render_process_gone(); });
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [s, page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     // A value the enum has no name for gives a null key, which is passed on as
                     // empty text.
                     const char* name = QMetaEnum::fromType<QWebEnginePage::Feature>().valueToKey(feature);
                     PermissionRequest request{origin_of(origin), name ? name : ""};
                     bool grant = decide_permission(s->trusted_origin, request);
                     page->setFeaturePermission(
                         origin, feature,
                         grant ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
                   });

  if (o.min_width > 0 || o.min_height > 0) native->setMinimumSize(o.min_width, o.min_height);
  native->resize(o.width, o.height);
  // Comes after setMinimumSize, because it sets the minimum and the maximum together and a smaller
  // minimum set later would loosen it.
  if (!o.resizable) native->setFixedSize(o.width, o.height);
  // A position needs both coordinates; with only one given the window is centred. An 800 by 600
  // window on an area whose centre is (960, 540) goes to (560, 240).
  if (o.x && o.y) {
    native->move(*o.x, *o.y);
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    native->move(area.center() - QPoint(o.width / 2, o.height / 2));
  }
  // Gives the getters real values before the window is first shown.
  s->record_geometry();

  if (!o.url.empty()) {
    page->load(QUrl(QString::fromStdString(o.url)));
  } else {
    {
      std::lock_guard lock(s->mutex);
      // Marks the navigation that setHtml is about to start, so it has to be set first.
      s->inline_load_pending = true;
    }
    page->setHtml(QString::fromStdString(o.html));
  }
  // Shown from the loop, so that handlers added right after creation see the
  // first "shown" (a window made before run() appears when the loop starts).
  if (!o.start_hidden) QMetaObject::invokeMethod(native, &QWidget::show, Qt::QueuedConnection);
}

void WebWindow::on_shown(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->shown_handlers.push_back(std::move(handler));
}

// A handler added after a load has finished is not called for that load, only for later successful
// ones.
void WebWindow::on_loaded(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->loaded_handlers.push_back(std::move(handler));
}

// Unlike the shown and loaded handlers, these run on the thread that closes the window. They
// cannot use evaluate_js there, as it throws on the GUI thread.
void WebWindow::on_closing(ClosingHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->closing_handlers.push_back(std::move(handler));
}

namespace {

// Waits, up to the load time-out, until the window's page has loaded once.
void wait_for_first_load(WebWindow::State& s) {
  std::unique_lock lock(s.mutex);
  bool ready =
      s.load_cv.wait_for(lock, s.options.load_timeout, [&] { return s.loaded_once || s.closed || gui_loop_ended(); });
  // The wait also ends when the window closes or the loop stops, so those reasons are tested
  // before the time-out is blamed.
  if (s.closed) throw GuiUnavailable("the window is gone");
  if (gui_loop_ended()) throw GuiUnavailable("the GUI loop has ended");
  if (!ready) throw GuiUnavailable("the page did not load in time");
}

// Runs `code` in the page's main world and waits for the answer: the text a
// wrapped script returns (nothing when the page gave no text: the code did
// not compile), or (`raw`) the value of a script run as it is, in the
// wrapper's answer form.
std::optional<std::string> run_in_page(const std::shared_ptr<WebWindow::State>& s, bool raw, const std::string& code) {
  auto pending = std::make_shared<Pending<std::optional<std::string>>>();
  // Known to the GUI context and, below, to this window, so that the end of the loop, the closing
  // of the window, a replaced page or an ended page process can each wake the caller.
  track_pending(pending);
  {
    std::lock_guard lock(s->mutex);
    // Tested under the lock that also guards the list: a window closing at this moment is either
    // seen here or finds the script in the list and fails it.
    if (s->closed) pending->fail("the window is gone");
    std::erase_if(s->sent_scripts, [](const WebWindow::State::SentScript& sent) { return sent.pending->settled(); });
    s->sent_scripts.push_back({pending, s->load_generation});
  }
  bool posted = post_to_gui([s, pending, raw, code] {
    // Tested again, since the window may have closed between the posting and the running of this
    // task.
    if (!s->page || s->closed) {
      pending->fail("the window is gone");
      return;
    }
    s->page->runJavaScript(
        QString::fromStdString(code), QWebEngineScript::MainWorld, [pending, raw](const QVariant& value) {
          if (raw) {
            Json v = variant_to_json(value);
            bool threw = v.is_string() && v.get_ref<const std::string&>().starts_with(kThrownMarker);
            pending->resolve(to_page_json(
                threw ? Json{{"ok", false}, {"error", v.get_ref<const std::string&>().substr(kThrownMarker.size())}}
                      : Json{{"ok", true}, {"value", v}}));
          } else if (value.typeId() == QMetaType::QString) {
            pending->resolve(value.toString().toStdString());
          } else {
            // No text tells evaluate_js to go on to its next form.
            pending->resolve(std::nullopt);
          }
        });
  });
  if (!posted) pending->fail("the GUI loop has ended");
  return pending->wait();
}

}  // namespace

// Whether the document now loaded refused an eval already.
bool eval_refused(WebWindow::State& s) {
  std::lock_guard lock(s.mutex);
  // A new load raises load_generation, so a refusal is forgotten with its document and eval is
  // tried afresh in the next one.
  return s.eval_refused_in_load == s.load_generation;
}

// Tries up to three forms, going on while no answer text has come back. "1 + 1" is an expression,
// is answered by the first form with the value 2 and goes no further; "var a = 1; a" begins with a
// keyword and starts at the eval form. A form that did not compile or was refused has run nothing,
// so the next one does not repeat the script.
Json WebWindow::evaluate_js(const std::string& script) {
  auto s = state_;
  // The answer is delivered by the GUI thread's own loop, which a wait on that thread would block.
  if (on_gui_thread()) throw GuiUnavailable("evaluate_js cannot wait for the page on the GUI thread");
  if (gui_loop_ended()) throw GuiUnavailable("the GUI loop has ended");
  // Held until the answer is in, so the scripts of one window run one at a time and a second
  // caller waits for the first.
  std::lock_guard serial(s->eval_mutex);
  wait_for_first_load(*s);
  // An expression needs no eval; statements take it where the page allows
  // it, else run as they are in a try block (their value then comes as Qt
  // converts it, an object's keys in sorted order, and a syntax error gives
  // null).
  std::optional<std::string> text;
  if (is_one_expression(script)) text = run_in_page(s, false, wrap_expression(script));
  if (!text && !eval_refused(*s)) {
    text = run_in_page(s, false, wrap_script(script));
    if (text && Json::parse(*text).contains("csp")) {
      std::lock_guard lock(s->mutex);
      // Later statements in the same document then skip an attempt that would be refused again.
      s->eval_refused_in_load = s->load_generation;
      text.reset();
    }
  }
  if (!text) text = run_in_page(s, true, wrap_statements(script));
  Json answer = Json::parse(text.value_or("{\"ok\": true, \"value\": null}"));
  // An answer without "ok" counts as a failure too.
  if (!answer.value("ok", false))
    throw GuiUnavailable("JavaScript error: " + answer.value("error", std::string("unknown")));
  return answer.contains("value") ? answer["value"] : Json(nullptr);
}

void WebWindow::load_url(const std::string& url) {
  auto s = state_;
  // Returns once the load is started, not when it has finished. Without a page it does nothing.
  with_native([s, url](QMainWindow*) {
    if (s->page) s->page->load(QUrl(QString::fromStdString(url)));
  });
}

std::string WebWindow::url() const {
  std::lock_guard lock(state_->mutex);
  // The copy kept by the urlChanged signal, because the page itself may be asked only on the GUI
  // thread.
  return state_->current_url;
}

void WebWindow::subscribe_dom_event(const std::string& event, DomHandler handler, bool prevent_default,
                                    int debounce_ms) {
  auto s = state_;
  DomSubscriptionSpec spec;
  {
    // Stored before the page hears of it, so that an event firing at once finds its handler in
    // page_dom_event.
    std::lock_guard lock(s->mutex);
    spec = {s->next_subscription++, event, prevent_default, debounce_ms};
    s->subscriptions[spec.id] = {spec, std::move(handler)};
  }
  call_on_gui<void>(
      [s, spec] {
        if (!s->page) throw GuiUnavailable("the window is gone");
        // The rebuilt script carries the subscription into documents loaded later; the statement
        // after it serves the one already there.
        s->install_bridge_script();
        s->page->runJavaScript(QString::fromStdString(subscribe_statement(spec)), QWebEngineScript::MainWorld);
      },
      true);
}

void WebWindow::with_native(const std::function<void(QMainWindow*)>& fn) {
  auto s = state_;
  // The pointer is passed on untested, so fn must allow for null.
  call_on_gui<void>([s, fn] { fn(s->native.data()); }, true);
}

namespace {
// Runs a window operation on the GUI thread; a closed window refuses it.
void window_op(const std::shared_ptr<WebWindow::State>& s, std::function<void(NativeWindow&)> op) {
  call_on_gui<void>(
      [s, op = std::move(op)] {
        // Tested on the GUI thread, in the same task as the operation, so the window cannot be
        // deleted in between. call_on_gui raises the exception again in the calling thread.
        if (!s->native) throw GuiUnavailable("the window is gone");
        op(*s->native);
      },
      true);
}
}  // namespace

void WebWindow::show() {
  window_op(state_, [](NativeWindow& w) {
    w.show();
    // Showing a window that is already visible would leave it behind the others.
    w.raise();
    w.activateWindow();
  });
}

void WebWindow::hide() {
  window_op(state_, [](NativeWindow& w) { w.hide(); });
}

void WebWindow::restore() {
  window_op(state_, [](NativeWindow& w) {
    // showNormal would also undo a maximized window, so only a minimized one is touched.
    if (w.isMinimized()) w.showNormal();
  });
}

void WebWindow::minimize() {
  window_op(state_, [](NativeWindow& w) { w.showMinimized(); });
}

void WebWindow::toggle_maximize() {
  window_op(state_, [](NativeWindow& w) {
    if (w.isMaximized()) w.showNormal();
    else w.showMaximized();
  });
}

void WebWindow::destroy() {
  // Sends the usual close event, which can be refused; once it is accepted, WA_DeleteOnClose
  // deletes the widget.
  window_op(state_, [](NativeWindow& w) { w.close(); });
}

void WebWindow::move(int x, int y) {
  window_op(state_, [x, y](NativeWindow& w) { w.move(x, y); });
}

void WebWindow::resize(int width, int height) {
  window_op(state_, [width, height](NativeWindow& w) { w.resize(width, height); });
}

void WebWindow::set_title(const std::string& title) {
  window_op(state_, [title](NativeWindow& w) { w.setWindowTitle(QString::fromStdString(title)); });
}

bool WebWindow::start_move() {
  auto s = state_;
  // Hands the drag over to the window system. False means that the window is gone, has no platform
  // window yet or the platform declined.
  return call_on_gui<bool>(
      [s] { return s->native && s->native->windowHandle() && s->native->windowHandle()->startSystemMove(); }, true);
}

bool WebWindow::start_resize(Qt::Edges edges) {
  auto s = state_;
  return call_on_gui<bool>(
      [s, edges] {
        return s->native && s->native->windowHandle() && s->native->windowHandle()->startSystemResize(edges);
      },
      true);
}

// These getters return what record_geometry last stored, so they need no trip to the GUI thread
// and still answer after the window has closed.
int WebWindow::x() const { return state_->x; }
int WebWindow::y() const { return state_->y; }
int WebWindow::width() const { return state_->width; }
int WebWindow::height() const { return state_->height; }
bool WebWindow::maximized() const { return state_->maximized; }
bool WebWindow::minimized() const { return state_->minimized; }
bool WebWindow::visible() const { return state_->visible; }
int WebWindow::page_calls_running() const { return state_->page_calls; }
bool WebWindow::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}
const WindowOptions& WebWindow::options() const { return state_->options; }
std::string WebWindow::trusted_origin() const { return state_->trusted_origin; }
// Not set until build() has run, and the widget behind it may be touched only on the GUI thread.
QMainWindow* WebWindow::native() const { return state_->native.data(); }
QWebEngineView* WebWindow::view() const { return state_->view.data(); }

}  // namespace vesk::webview
