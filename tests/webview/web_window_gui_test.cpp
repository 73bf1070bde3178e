// The web-view layer against real Qt WebEngine windows: script evaluation,
// window events and operations, the page bridge, navigation rules, document
// events and file dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "app/core/json_forms.h"
#include "platform/webview/gui_thread.h"
#include "platform/webview/page_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::webview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::on_gui;
using test::ScopedWindow;
using test::wait_for_page;
using test::wait_until;

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title><script>
  window.loads = 1;
  window.readyEvents = 0;
  window.addEventListener("testapiready", function () { window.readyEvents++; });
  function secretCall(x) { return undefinedFunction(x); }
</script></head>
<body><p id="text">Hello</p>
<a id="ext" href="https://example.com/watch?v=1">external</a>
<a id="ext-new" target="_blank" href="https://example.org/new">external, new window</a>
</body></html>)";

class WebWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "dist");
    test::write_file(dir / "dist" / "index.html", kPage);
    server = std::make_unique<PageServer>(dir / "dist");
  }

  // Counts the calls of the test object running at once.
  std::atomic<int> active{0}, peak{0}, calls{0};
  std::atomic<bool> handler_on_gui{false};

  ExposedObject test_object() {
    ExposedObject o;
    o.name = "testApi";
    o.methods = {"echo", "sleep", "explode", "text"};
    o.handler = [this](const std::string& method, const Json& args) -> Json {
      ++calls;
      if (on_gui_thread()) handler_on_gui = true;
      if (method == "echo") return Json{{"ok", true}, {"args", args}};
      if (method == "text") return to_page_json(args);
      if (method == "sleep") {
        int now = ++active;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(400ms);
        --active;
        return Json{{"ok", true}, {"slept", args.at(0)}};
      }
      throw std::runtime_error("it broke");
    };
    return o;
  }

  WindowOptions options() {
    WindowOptions o;
    o.title = "test";
    o.url = server->url("index.html?v=1");
    o.width = 640;
    o.height = 480;
    o.exposed.push_back(test_object());
    return o;
  }

  test::TempDir dir;
  std::unique_ptr<PageServer> server;
};

TEST_F(WebWindowTest, EvaluatesScriptsAndConvertsTheirValues) {
  ScopedWindow w(options());
  struct Case {
    const char* script;
    Json value;
  };
  const Case cases[] = {
      {"1+1", 2},
      {"'x' + 'y'", "xy"},
      {"'\\u00e9t\\u00e9'", "\xc3\xa9t\xc3\xa9"},
      {"undefined", nullptr},
      {"null", nullptr},
      {"true", true},
      {"1.5", 1.5},
      {"({b: 1, a: [1, 'z']})", Json::parse(R"({"b": 1, "a": [1, "z"]})")},
      {"var k = 3; k * 2;", 6},  // statements give their completion value
      {"document.getElementById('text').textContent", "Hello"},
      {"(function () {})", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(w->evaluate_js(c.script), c.value) << c.script;
}

// A page whose security policy forbids eval (and inline scripts): the
// same values come back, objects with their keys in order, and a throw is
// still reported, for expressions and for statements alike.
TEST_F(WebWindowTest, EvaluatesOnAPageThatForbidsEval) {
  test::write_file(dir / "dist" / "strict.js",
                   "window.loads = 1;\nfunction secretCall(x) { return undefinedFunction(x); }\n");
  test::write_file(dir / "dist" / "strict.html",
                   "<!doctype html><html><head><script src=\"strict.js\"></script></head>"
                   "<body><p id=\"text\">Hello</p></body></html>");
  server->set_content_security_policy("default-src 'self'; script-src 'self'");
  WindowOptions o = options();
  o.url = server->url("strict.html");
  ScopedWindow w(o);
  ASSERT_EQ(w->evaluate_js("window.loads"), 1);
  EXPECT_THROW(w->evaluate_js("eval('1')"), PageError) << "eval runs on this page";
  struct Case {
    const char* script;
    Json value;
  };
  const Case cases[] = {
      {"1+1", 2},
      {"'x' + 'y';", "xy"},
      {"undefined", nullptr},
      {"({b: 1, a: [1, 'z']})", Json::parse(R"({"b": 1, "a": [1, "z"]})")},
      {"var k = 3; k * 2;", 6},
      {"document.getElementById('text').textContent = 'Bye'; document.getElementById('text').textContent", "Bye"},
      {"window.loads += 1;\n// a comment\n", 2},
      {"var o = {b: [1, 'z']}; o", Json::parse(R"({"b": [1, "z"]})")},
      {"\"a;b\".split(';').length", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(w->evaluate_js(c.script), c.value) << c.script;
  for (const char* throwing : {"secretCall('x')", "throw new Error('boom')", "var a = 1; null.b;"}) {
    try {
      w->evaluate_js(throwing);
      ADD_FAILURE() << "no error: " << throwing;
    } catch (const PageError& e) {
      EXPECT_NE(std::string(e.what()).find("Error"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(w->evaluate_js("window.testApi.echo(1).then(r => window.echoed = r.args); true"), true);
  EXPECT_TRUE(wait_for_page(*w, "JSON.stringify(window.echoed) === '[1]'"));
}

TEST_F(WebWindowTest, EvaluationFailuresAreReportedAtOnce) {
  ScopedWindow w(options());
  ASSERT_EQ(w->evaluate_js("1"), 1);
  // A throwing script: the error names the failure, never the script's text
  // (which may carry cookies or other private values).
  try {
    w->evaluate_js("secretCall('cookie-value-1234')");
    FAIL() << "no error";
  } catch (const PageError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("undefinedFunction is not defined"), std::string::npos) << what;
    EXPECT_EQ(what.find("cookie-value-1234"), std::string::npos) << what;
  }
  EXPECT_THROW(w->evaluate_js("throw new Error('boom')"), PageError);
  EXPECT_THROW(w->evaluate_js("this is not javascript"), PageError);

  // On the GUI thread the call fails instead of waiting for itself.
  auto started = std::chrono::steady_clock::now();
  std::string gui_error = on_gui([&] {
    try {
      w->evaluate_js("1+1");
      return std::string("no error");
    } catch (const PageError& e) {
      return std::string(e.what());
    }
  });
  EXPECT_NE(gui_error.find("GUI thread"), std::string::npos) << gui_error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the GUI thread waited for itself";

  // A closed window fails at once too.
  w->destroy();
  ASSERT_TRUE(wait_until([&] { return w->closed(); }));
  EXPECT_THROW(w->evaluate_js("1"), PageError);
  EXPECT_THROW(w->hide(), PageError);
}

// Work carried to the GUI thread that fails raises its own exception in the
// waiting thread, type and all: the caller tells one failure from another
// as if it had run the work itself.
TEST(GuiRelay, TheWorksOwnExceptionReachesTheWaitingThread) {
  struct Refusal : std::runtime_error {
    explicit Refusal(int code) : std::runtime_error("refused"), code(code) {}
    int code;
  };
  try {
    call_on_gui<int>([]() -> int { throw Refusal(7); });
    FAIL() << "no error";
  } catch (const Refusal& e) {
    EXPECT_EQ(e.code, 7);
    EXPECT_STREQ(e.what(), "refused");
  } catch (const std::exception& e) {
    FAIL() << "another exception: " << e.what();
  }
  EXPECT_THROW(call_on_gui<void>([] { throw std::out_of_range("index"); }), std::out_of_range);
  EXPECT_THROW(call_on_gui<void>([] { throw 42; }), int);
  EXPECT_EQ(call_on_gui<int>([] { return 5; }), 5);
}

TEST_F(WebWindowTest, EvaluationWaitsForTheFirstLoadAndNoLonger) {
  test::LoopbackServer slow;
  slow.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(700ms);
    res.set_content("<p>late</p>", "text/html");
  });
  slow.server().Get("/never", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(3s);
    res.set_content("<p>too late</p>", "text/html");
  });
  slow.start();

  WindowOptions o = options();
  o.url = slow.url("/slow");
  ScopedWindow late(o);
  EXPECT_EQ(late->evaluate_js("document.body.textContent"), "late");

  o.url = slow.url("/never");
  o.load_timeout = 300ms;
  ScopedWindow never(o);
  try {
    never->evaluate_js("1");
    FAIL() << "no error";
  } catch (const PageError& e) {
    EXPECT_NE(std::string(e.what()).find("did not load"), std::string::npos) << e.what();
  }
}

TEST_F(WebWindowTest, WindowEventsRunOffTheGuiThread) {
  WindowOptions o = options();
  o.start_hidden = true;
  ScopedWindow w(o);
  std::atomic<int> loaded{0}, shown{0}, on_gui_count{0};
  w->on_loaded([&] {
    if (on_gui_thread()) ++on_gui_count;
    ++loaded;
  });
  w->on_shown([&] {
    if (on_gui_thread()) ++on_gui_count;
    ++shown;
  });
  ASSERT_TRUE(wait_for_page(*w, "window.loads === 1"));
  w->show();
  ASSERT_TRUE(wait_until([&] { return shown == 1; }));
  w->hide();
  EXPECT_FALSE(w->visible());
  w->show();
  ASSERT_TRUE(wait_until([&] { return shown == 2; }));
  EXPECT_TRUE(w->visible());

  int before = loaded;
  w->evaluate_js("location.reload()");
  ASSERT_TRUE(wait_until([&] { return loaded == before + 1; }));
  EXPECT_EQ(on_gui_count, 0);

  w->move(40, 50);
  w->resize(700, 500);
  EXPECT_EQ(w->width(), 700);
  EXPECT_EQ(w->height(), 500);
}

TEST_F(WebWindowTest, AClosingHandlerThatAnswersFalseCancels) {
  ScopedWindow w(options());
  std::atomic<int> asked{0};
  std::atomic<bool> allow{false};
  w->on_closing([&]() -> std::optional<bool> {
    ++asked;
    return allow ? std::nullopt : std::optional<bool>(false);
  });
  w->on_closing([]() -> std::optional<bool> { return true; });  // true does not cancel, nor allow
  w->destroy();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(w->closed());
  EXPECT_EQ(w->evaluate_js("2"), 2);
  allow = true;
  w->destroy();
  ASSERT_TRUE(wait_until([&] { return w->closed(); }));
  EXPECT_EQ(asked, 2);
}

TEST_F(WebWindowTest, ThePageCallsTheExposedObjectOnThreadsOfTheirOwn) {
  ScopedWindow w(options());
  ASSERT_TRUE(wait_for_page(*w, "window.testApi && window.testApi.ready === true && window.readyEvents === 1"));
  EXPECT_EQ(w->evaluate_js("Object.keys(window.testApi).sort().join(',')"), "echo,explode,ready,sleep,text");

  w->evaluate_js(R"(
    window.results = {};
    testApi.echo('a', 2, {k: [true, null]}, undefined, undefined).then(r => results.echo = r);
    testApi.echo().then(r => results.none = r);
    testApi.explode().then(r => results.explode = r);
    testApi.echo('\u00e9\ud83d\ude00').then(r => results.unicode = r);
    testApi.text(2 ** 64, -(2 ** 64), 2 ** 53, 0.5).then(r => results.text = r);
  )");
  ASSERT_TRUE(wait_for_page(*w, "Object.keys(results).length === 5"));
  // Integers beyond 64 bits reach the handler digit for digit, as the page wrote them.
  EXPECT_EQ(w->evaluate_js("results.text"), "[18446744073709552000, -18446744073709552000, 9007199254740992, 0.5]");
  // Trailing arguments left out are not sent, so that defaults apply.
  EXPECT_EQ(w->evaluate_js("results.echo"), Json::parse(R"({"ok": true, "args": ["a", 2, {"k": [true, null]}]})"));
  EXPECT_EQ(w->evaluate_js("results.none"), Json::parse(R"({"ok": true, "args": []})"));
  EXPECT_EQ(w->evaluate_js("results.explode"), Json::parse(R"({"ok": false, "error": "it broke"})"));
  EXPECT_EQ(w->evaluate_js("results.unicode.args[0]"), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_FALSE(handler_on_gui);

  // Two slow calls run side by side.
  w->evaluate_js("results = {}; testApi.sleep(1).then(r => results.a = r); testApi.sleep(2).then(r => results.b = r);");
  ASSERT_TRUE(wait_for_page(*w, "!!(results.a && results.b)"));
  EXPECT_EQ(peak, 2);
  EXPECT_EQ(w->evaluate_js("results.b.slept"), 2);
}

// Answers ready while the GUI thread is busy reach the page together, in one
// script (the page's promises settle in one turn), each with its own value.
TEST_F(WebWindowTest, AnswersReadyTogetherReachThePageInOneScript) {
  ScopedWindow w(options());
  ASSERT_TRUE(wait_for_page(*w, "window.testApi && window.testApi.ready === true"));
  w->evaluate_js(R"(
    window.results = [];
    window.turns = 0;
    let inTurn = false;
    for (let i = 0; i < 40; i++) testApi.sleep(i).then((r) => {
      if (!inTurn) { inTurn = true; turns += 1; queueMicrotask(() => { inTurn = false; }); }
      results.push(r.slept);
    });
  )");
  // Every call is on its thread; the GUI thread is kept busy while they end.
  ASSERT_TRUE(wait_until([&] { return calls == 40; }));
  on_gui([] { std::this_thread::sleep_for(1500ms); });
  ASSERT_TRUE(wait_for_page(*w, "results.length === 40"));
  EXPECT_EQ(w->evaluate_js("results.slice().sort((a, b) => a - b).every((v, i) => v === i)"), true)
      << w->evaluate_js("results").dump();
  EXPECT_LT(w->evaluate_js("turns").get<int>(), 40);
}

TEST_F(WebWindowTest, ATestsWindowEndsOnlyOnceThePagesCallsHaveReturned) {
  // A call still running when the window closes, as a page's last command
  // at the end of a test; shared, so that a call that outlives the test
  // fails the test instead of touching its freed objects.
  struct LateCall {
    std::atomic<WebWindow*> window{nullptr};
    std::atomic<bool> returned{false};
  };
  auto late = std::make_shared<LateCall>();
  {
    WindowOptions o = options();
    ExposedObject object;
    object.name = "lateApi";
    object.methods = {"linger"};
    object.handler = [late](const std::string&, const Json&) -> Json {
      wait_until([&] { return late->window.load()->closed(); }, 60s);
      late->returned = true;
      return Json{{"ok", true}};
    };
    o.exposed.push_back(object);
    ScopedWindow w(o);
    late->window = &*w;
    ASSERT_TRUE(wait_for_page(*w, "window.lateApi && window.lateApi.ready === true"));
    w->evaluate_js("lateApi.linger(); true");
    ASSERT_TRUE(wait_until([&] { return w->page_calls_running() == 1; }));
  }
  EXPECT_TRUE(late->returned);
  EXPECT_EQ(late->window.load()->page_calls_running(), 0);
}

TEST_F(WebWindowTest, NavigationLeavesTheApplicationsOriginOnlyThroughTheDesktopOpener) {
  // A stand-in opener records what it is asked to open.
  // <gui root>/bin comes first on PATH (tests/support/qt/gui_test.h).
  fs::path bin = test::gui_test_root() / "bin";
  fs::path opened = bin / "opened.txt";
  fs::remove(opened);
  test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  struct RemoveOpener {
    fs::path file;
    ~RemoveOpener() { fs::remove(file); }
  } remove_opener{bin / "xdg-open"};

  test::LoopbackServer other;
  other.server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>other</p>", "text/html"); });
  other.start();

  ScopedWindow w(options());
  ASSERT_TRUE(wait_for_page(*w, "window.testApi && window.testApi.ready"));
  std::string start_url = w->url();

  w->evaluate_js("location.href = " + Json(other.url("/")).dump());
  w->evaluate_js("document.getElementById('ext').click()");
  w->evaluate_js("document.getElementById('ext-new').click()");
  ASSERT_TRUE(wait_until([&] {
    if (!fs::exists(opened)) return false;
    std::string text = test::read_file(opened);
    return std::count(text.begin(), text.end(), '\n') == 3;
  }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w->url(), start_url);
  EXPECT_EQ(w->evaluate_js("document.getElementById('text').textContent"), "Hello");
  // Qt reports a navigation by script like a click on a link: every one of
  // them went to the opener, and the window stayed on its page.
  // Each opener runs on a thread of its own: any order.
  std::string text = test::read_file(opened);
  std::istringstream in(text);
  std::set<std::string> links;
  for (std::string line; std::getline(in, line);) links.insert(line);
  EXPECT_EQ(links, (std::set<std::string>{other.url("/"), "https://example.com/watch?v=1", "https://example.org/new"}))
      << text;
}

TEST_F(WebWindowTest, ADocumentOfAnotherOriginHasNoBridge) {
  test::LoopbackServer other;
  other.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p id='other'>other</p>", "text/html");
  });
  other.start();

  WindowOptions o = options();
  o.navigation = NavigationPolicy::Anywhere;  // lets the window leave, as a login window does
  o.trusted_origin = server->origin();
  ScopedWindow w(o);
  ASSERT_TRUE(wait_for_page(*w, "window.testApi && window.testApi.ready"));
  w->load_url(other.url("/"));
  ASSERT_TRUE(wait_for_page(*w, "!!document.getElementById('other')"));
  EXPECT_EQ(w->evaluate_js("typeof window.testApi"), "undefined");
  EXPECT_EQ(w->evaluate_js("typeof window.__veskLayer"), "undefined");
  // Even a page that drives the channel's transport by hand reaches nothing:
  // its calls carry no token and come from a foreign origin.
  w->evaluate_js(R"(
    if (window.qt && qt.webChannelTransport) {
      for (let m = 0; m < 12; m++)
        qt.webChannelTransport.send(JSON.stringify({type: 6, object: "layer", method: m,
            args: ["", 1, "testApi", "echo", "[]"], id: 10 + m}));
    })");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls, 0);
}

TEST_F(WebWindowTest, DocumentEventsReachSubscribersWithDroppedPaths) {
  ScopedWindow w(options());
  ASSERT_TRUE(wait_for_page(*w, "window.testApi && window.testApi.ready"));
  std::mutex m;
  std::vector<Json> drops;
  std::atomic<int> clicks{0}, custom{0};
  std::atomic<bool> on_gui_seen{false};
  // As the window shell does: a prevented "dragover" lets the page take drops.
  w->subscribe_dom_event(
      "dragover", [](const Json&) {}, true, 500);
  w->subscribe_dom_event(
      "drop",
      [&](const Json& e) {
        if (on_gui_thread()) on_gui_seen = true;
        std::lock_guard lock(m);
        drops.push_back(e);
      },
      true);
  w->subscribe_dom_event("click", [&](const Json&) { ++clicks; });
  w->subscribe_dom_event(
      "burst", [&](const Json&) { ++custom; }, true, 200);

  w->evaluate_js("document.body.click(); document.body.click();");
  ASSERT_TRUE(wait_until([&] { return clicks == 2; }));
  w->evaluate_js("for (let i = 0; i < 20; i++) document.dispatchEvent(new Event('burst', {cancelable: true}))");
  ASSERT_TRUE(wait_until([&] { return custom >= 1; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(custom, 1);  // one delivery for the whole burst
  EXPECT_EQ(w->evaluate_js("(function(){ const e = new Event('burst', {cancelable: true}); document.dispatchEvent(e); "
                           "return e.defaultPrevented; })()"),
            true);
  EXPECT_FALSE(on_gui_seen);

  // A drop of two local files from the desktop, as Qt delivers it to the view.
  test::write_file(dir / "clip one.mp4", "1234");
  test::write_file(dir / "song.mp3", "12");
  test::drop_files(*w, {dir / "clip one.mp4", dir / "song.mp3"});
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(m);
    return !drops.empty();
  }));
  std::lock_guard lock(m);
  const Json& files = drops[0]["dataTransfer"]["files"];
  ASSERT_EQ(files.size(), 2u) << drops[0].dump();
  EXPECT_EQ(files[0]["name"], "clip one.mp4");
  EXPECT_EQ(files[0]["fullPath"], (dir / "clip one.mp4").string());
  EXPECT_EQ(files[1]["fullPath"], (dir / "song.mp3").string());
  EXPECT_EQ(drops[0]["type"], "drop");
}

TEST_F(WebWindowTest, ProfilesOffTheRecordOrKeptInTheirFolder) {
  test::LoopbackServer site;
  site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc123; Max-Age=3600; Path=/");
    res.set_content("<p id='login'>signed in</p>", "text/html");
  });
  site.start();

  ScopedWindow main_window(options());
  EXPECT_TRUE(on_gui([&] { return main_window->view()->page()->profile()->isOffTheRecord(); }));

  // The login window keeps its cookies in a SQLite "Cookies" store of its folder.
  WindowOptions login;
  login.title = "Example Login";
  login.url = site.url("/");
  login.navigation = NavigationPolicy::Anywhere;
  login.persistent_storage = dir / "AuthProfile" / "EBWebView";
  ScopedWindow w(login);
  ASSERT_TRUE(wait_for_page(*w, "document.cookie === 'sid=abc123'"));
  EXPECT_FALSE(on_gui([&] { return w->view()->page()->profile()->isOffTheRecord(); }));
  EXPECT_EQ(w->evaluate_js("typeof window.qt"), "undefined");  // no bridge for an outside site
  w->destroy();
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "AuthProfile" / "EBWebView" / "Cookies"); }));
}

TEST_F(WebWindowTest, AnInlinePageWithAnExposedObject) {
  std::atomic<int> started{0};
  WindowOptions o;
  o.title = "setup";
  o.width = 460;
  o.height = 172;
  o.resizable = false;
  o.text_select = false;
  o.html = R"(<!doctype html><html><body><p id="state">waiting</p><script>
    function progress(done, total) { document.getElementById('state').textContent = done + '/' + total; }
    function fail(msg) { document.getElementById('state').textContent = 'failed: ' + msg; }
    window.addEventListener('apiready', function () { Api.start(); });
  </script></body></html>)";
  ExposedObject api;
  api.name = "Api";
  api.methods = {"start"};
  api.handler = [&](const std::string&, const Json&) {
    ++started;
    return Json(nullptr);
  };
  o.exposed.push_back(api);
  ScopedWindow w(o);
  ASSERT_TRUE(wait_until([&] { return started == 1; }));
  w->evaluate_js("progress(3, 8)");
  EXPECT_EQ(w->evaluate_js("document.getElementById('state').textContent"), "3/8");
  w->evaluate_js("fail(\"offline\")");
  EXPECT_EQ(w->evaluate_js("document.getElementById('state').textContent"), "failed: offline");
  EXPECT_EQ(w->width(), 460);
  EXPECT_EQ(w->evaluate_js("getComputedStyle(document.body).userSelect"), "none");
}

// A window whose native window goes without a close request (deleted by
// its owner) is closed all the same.
TEST_F(WebWindowTest, AWindowDeletedWithoutACloseRequestIsClosed) {
  ScopedWindow w(options());
  EXPECT_EQ(w->evaluate_js("2"), 2);
  w->with_native([](QMainWindow* native) { delete native; });
  EXPECT_TRUE(wait_until([&] { return w->closed(); }));
}

// A window opened with no size of its own is 800 by 600.
TEST_F(WebWindowTest, AWindowWithoutASizeHasTheDefaultOne) {
  WindowOptions o = options();
  o.width = WindowOptions{}.width;
  o.height = WindowOptions{}.height;
  ScopedWindow w(o);
  EXPECT_EQ(w->evaluate_js("2"), 2);
  EXPECT_EQ(w->width(), 800);
  EXPECT_EQ(w->height(), 600);
}

// A script that takes longer than the grace period after its document's
// load is still answered: only scripts sent into a replaced document fail.
TEST_F(WebWindowTest, ALongScriptInTheLoadedDocumentIsAnswered) {
  ScopedWindow w(options());
  EXPECT_EQ(w->evaluate_js("(() => { const end = Date.now() + 2600; while (Date.now() < end) {} return 5; })()"), 5);
}

TEST_F(WebWindowTest, FileDialogsAnswerTheWaitingThread) {
  ScopedWindow w(options());
  test::write_file(dir / "presets.json", "{}");
  test::write_file(dir / "notes.txt", "");

  // Runs `call` on its own thread, as the page's commands do, and answers the
  // dialog it opens until the call returns: under load the dialog's file
  // model may not list the folder yet and keep the dialog open on the first
  // accept. Joins only a call that has returned, so a failure fails instead
  // of waiting for ever.
  auto answer_until_returned = [&](const std::function<void()>& call, const std::function<void(QFileDialog&)>& act) {
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      call();
      returned = true;
    });
    auto answer_open_dialog = [&](const std::function<void(QFileDialog&)>& how) {
      on_gui([&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) how(*dialog);
        return true;
      });
    };
    bool answered = wait_until([&] {
      if (returned) return true;
      answer_open_dialog(act);
      return returned.load();
    });
    EXPECT_TRUE(answered) << "the waiting thread got no answer";
    // Closes what is left open so the thread can be joined.
    if (!answered && !wait_until([&] {
          answer_open_dialog([](QFileDialog& d) { QMetaObject::invokeMethod(&d, "reject", Qt::QueuedConnection); });
          return returned.load();
        })) {
      std::fputs("the waiting thread never returned\n", stderr);
      std::abort();
    }
    caller.join();
  };

  std::optional<std::string> picked;
  answer_until_returned(
      [&] {
        picked = w->open_file(dir.path().string(), {"JSON Files (*.json)", "All files (*.*)"});
      },
      [&](QFileDialog& d) {
        EXPECT_EQ(d.nameFilters(), QStringList({"JSON Files (*.json)", "All files (*)"}));
        d.selectFile(QString::fromStdString((dir / "presets.json").string()));
        QMetaObject::invokeMethod(&d, "accept", Qt::QueuedConnection);
      });
  EXPECT_EQ(picked, (dir / "presets.json").string());

  std::optional<std::string> saved = "unset";
  answer_until_returned(
      [&] { saved = w->save_file(dir.path().string(), "vesk_presets.json", {"JSON Files (*.json)"}); },
      [&](QFileDialog& d) {
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d.selectedFiles().value(0).toStdString(), (dir / "vesk_presets.json").string());
        QMetaObject::invokeMethod(&d, "reject", Qt::QueuedConnection);
      });
  EXPECT_EQ(saved, std::nullopt);

  std::optional<std::string> folder;
  answer_until_returned([&] { folder = w->choose_folder(dir.path().string()); },
                        [&](QFileDialog& d) {
                          EXPECT_EQ(d.fileMode(), QFileDialog::Directory);
                          EXPECT_TRUE(d.testOption(QFileDialog::ShowDirsOnly));
                          QMetaObject::invokeMethod(&d, "accept", Qt::QueuedConnection);
                        });
  EXPECT_EQ(folder, dir.path().string());
}

}  // namespace
}  // namespace vesk::webview
