// The main window on the stand-in page with the real command object: the page
// calls commands through window.veskApi and receives the backend's events.
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QSet>
#include <QWebEngineView>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/main_window.h"
#include "app/shell/startup_profile.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::on_gui;
using test::wait_for_page;
using test::wait_until;

// Records every script pushed into the page before passing it on.
class RecordingChannel : public PageChannel {
 public:
  explicit RecordingChannel(PageChannel& inner) : inner_(inner) {}
  Json evaluate_js(const std::string& script) override {
    {
      std::lock_guard lock(mutex_);
      scripts_.push_back(script);
    }
    return inner_.evaluate_js(script);
  }
  std::vector<std::string> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  PageChannel& inner_;
  std::mutex mutex_;
  std::vector<std::string> scripts_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
  }

  webview::WebWindow& open(const std::string& scheme, const std::string& tab = "") {
    window = test::open_stand_in_page(backend, *server, scheme, tab);
    return **window;
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(MainWindowTest, ThePageCallsCommandsAndReportsReady) {
  size_t marks_before = startup_marks().size();
  webview::WebWindow& w = open("light");
  EXPECT_EQ(w.options().title, "Vesk");
  EXPECT_TRUE(w.options().frameless);
  EXPECT_EQ(w.options().background_color, "#ecebe9");
  EXPECT_EQ(backend.base_width, 1280);
  ASSERT_TRUE(wait_for_page(w, "window.veskApi && veskApi.ready === true"));
  EXPECT_EQ(w.evaluate_js("Object.keys(veskApi).length"), 132);  // 131 commands and "ready"
  EXPECT_EQ(w.evaluate_js("typeof veskApi._call_react_callback"), "undefined");

  // The stand-in page reports itself interactive once the bridge is ready.
  ASSERT_TRUE(wait_until([&] {
    auto marks = startup_marks();
    for (size_t i = marks_before; i < marks.size(); ++i)
      if (marks[i].label == "frontend_interactive") return true;
    return false;
  }));
  // Written just after the mark, on the command's thread.
  EXPECT_TRUE(wait_until([&] { return fs::exists(dir / "data" / "startup_profile.txt"); }));

  // Settings, history and presets: the page gets what the command answers.
  w.evaluate_js(R"(
    window.__results = null;
    Promise.all([veskApi.load_app_settings(), veskApi.get_settings(), veskApi.get_history(),
                 veskApi.load_custom_presets(), veskApi.get_video_info(), veskApi.no_such_command])
      .then(r => window.__results = r);)");
  ASSERT_TRUE(wait_for_page(w, "window.__results !== null"));
  Json results = w.evaluate_js("__results");
  EXPECT_EQ(results[0], dispatch_command(backend, "load_app_settings", Json::array()));
  EXPECT_EQ(results[1], dispatch_command(backend, "get_settings", Json::array()));
  EXPECT_EQ(results[2], dispatch_command(backend, "get_history", Json::array()));
  EXPECT_EQ(results[3], dispatch_command(backend, "load_custom_presets", Json::array()));
  EXPECT_EQ(results[4], Json::parse(R"({"ok": false, "error": "get_video_info is missing the argument 'url'"})"));
  EXPECT_TRUE(results[5].is_null());

  // The page's log line lands in app.log.
  w.evaluate_js("veskApi.log_frontend('error', 'from the page \\u00e9').then(r => window.__logged = r)");
  ASSERT_TRUE(wait_for_page(w, "!!(window.__logged && __logged.ok)"));
  std::string log = test::read_file(dir / "data" / "app.log");
  EXPECT_NE(log.find(" [ERROR] [front] from the page \xc3\xa9\n"), std::string::npos) << log;
}

// The page's own failures land in app.log: an uncaught error, an unhandled
// rejection, and no more than the page's bound of lines however many there are.
TEST_F(MainWindowTest, PageErrorsGoToTheLog) {
  // A script of the page's own origin (what the test evaluates directly
  // counts as foreign, and the engine hides its errors' text; the page's
  // policy runs no inline script): a copy of the page with one file more.
  fs::copy(test::stand_in_page_folder(), dir / "page", fs::copy_options::recursive);
  test::write_file(dir / "page" / "breaks.js",
                   "setTimeout(() => { throw new Error('the page broke'); });\n"
                   "Promise.reject(new Error('nobody waited'));\n"
                   "for (let i = 0; i < 150; ++i) setTimeout(() => { throw new Error('again ' + i); });\n");
  server = std::make_unique<webview::PageServer>(dir / "page");
  webview::WebWindow& w = open("light");
  ASSERT_TRUE(wait_for_page(w, "window.veskApi && veskApi.ready === true"));
  w.evaluate_js(
      "(() => { const s = document.createElement('script'); s.src = 'breaks.js'; document.head.appendChild(s); "
      "return true; })()");
  const fs::path log_file = dir / "data" / "app.log";
  std::string log;
  // Each line is a command of its own thread: they land in any order.
  auto front_lines = [&] {
    size_t lines = 0;
    for (size_t at = log.find("[front] "); at != std::string::npos; at = log.find("[front] ", at + 1)) ++lines;
    return lines;
  };
  ASSERT_TRUE(wait_until([&] {
    log = test::read_file(log_file);
    return front_lines() >= 100;
  })) << log;
  EXPECT_NE(log.find("(further page errors are not logged)"), std::string::npos) << log;
  EXPECT_NE(log.find(" [ERROR] [front] Uncaught Error: the page broke\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [ERROR] [front] Unhandled rejection: Error: nobody waited\n"), std::string::npos) << log;
  EXPECT_EQ(front_lines(), 100u) << log;
}

TEST_F(MainWindowTest, EventsReachThePageInPageForm) {
  webview::WebWindow& w = open("dark");
  RecordingChannel recorder(w);
  backend.page.attach(&recorder);
  ASSERT_TRUE(wait_for_page(w, "window.veskApi && veskApi.ready === true"));

  std::thread worker([&] {
    backend.call_react_callback("onProgress", {9.0, "2.00MiB/s", "00:05"});
    backend.call_react_callback("onLog", {"[download] caf\xc3\xa9 \xf0\x9f\x98\x80"});
    backend.call_react_callback("onComplete", {true, "Done", false, nullptr, nullptr});
    backend.page.evaluate("window.veskDownloadPaused && window.veskDownloadPaused(true);");
  });
  worker.join();
  auto scripts = recorder.scripts();
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0], R"(window.reactCallbacks?.onProgress(9.0, "2.00MiB/s", "00:05"))");
  EXPECT_EQ(scripts[1], R"(window.reactCallbacks?.onLog("[download] caf\u00e9 \ud83d\ude00"))");
  EXPECT_EQ(scripts[2], R"(window.reactCallbacks?.onComplete(true, "Done", false, null, null))");

  // Each push had run in the page when it returned: the page recorded them in order.
  Json events = w.evaluate_js(
      "__events.filter(e => ['onProgress', 'onLog', 'onComplete', 'veskDownloadPaused'].includes(e.name))"
      ".map(e => [e.name, e.args])");
  EXPECT_EQ(events, Json::parse(R"([["onProgress", [9, "2.00MiB/s", "00:05"]],
                                    ["onLog", ["[download] caf\u00e9 \ud83d\ude00"]],
                                    ["onComplete", [true, "Done", false, null, null]],
                                    ["veskDownloadPaused", [true]]])"));
  // The job ended well. The page draws progress on its next animation frame,
  // which a loaded machine may not have painted yet.
  wait_for_page(w, "document.getElementById('percent').textContent === '100%'");
  EXPECT_EQ(w.evaluate_js("document.getElementById('percent').textContent"), "100%");
  EXPECT_EQ(w.evaluate_js("document.documentElement.dataset.scheme"), "dark");

  // A missing page function: the channel prints its error line and goes on.
  testing::internal::CaptureStdout();
  std::thread([&] { backend.call_react_callback("onNoSuchEvent", {1}); }).join();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error calling React callback onNoSuchEvent: ", 0), 0u) << out;

  // The extension hooks answer JSON text synchronously.
  Json presets = w.evaluate_js("window.veskGetPresets ? window.veskGetPresets() : null");
  ASSERT_TRUE(presets.is_string());
  EXPECT_TRUE(Json::parse(presets.get<std::string>()).is_array());
  EXPECT_EQ(w.evaluate_js("!!window.veskEnqueue"), true);
}

TEST_F(MainWindowTest, ScreenshotShowsTheStandInPage) {
  webview::WebWindow& w = open("light", "&tab=history");
  ASSERT_TRUE(wait_for_page(w,
                            "window.veskApi && veskApi.ready === true && "
                            "document.getElementById('status').textContent === 'Ready'"));
  w.evaluate_js(
      "document.getElementById('url') && (document.documentElement.dataset.tab = 'download', "
      "document.querySelectorAll('.tabs button').forEach(b => "
      "b.setAttribute('aria-selected', String(b.dataset.tab === 'download'))), "
      "document.getElementById('url').value = 'https://example.com/watch?v=1', "
      "window.reactCallbacks.onLog('[download] Destination: clip.mp4'), "
      "window.reactCallbacks.onProgress(42.5, '2.00MiB/s', '00:05'), true)");
  // A page, not a blank or error page: many colours, and the page's light
  // background where the page has no content.
  auto colours = [](const QImage& shot) {
    QSet<QRgb> seen;
    for (int y = 0; y < shot.height(); y += 3)
      for (int x = 0; x < shot.width(); x += 3) seen.insert(shot.pixel(x, y));
    return seen.size();
  };
  auto background = [](const QImage& shot) { return shot.pixelColor(10, shot.height() / 2).name().toStdString(); };
  QImage shot = test::save_screenshot(w, "main_window.png",
                                      [&](const QImage& s) { return colours(s) > 40 && background(s) == "#ecebe9"; });
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(colours(shot), 40);
  EXPECT_EQ(background(shot), "#ecebe9");
}

// The backend's pushes reach the section they concern: dropped files go to
// the shown tab's section (Download fills in a conversion) or else to Media
// Info; the tab, settings, update and extension-hook pushes each find theirs.
TEST_F(MainWindowTest, PushesReachTheirSections) {
  webview::WebWindow& w = open("light");
  ASSERT_TRUE(wait_for_page(w,
                            "window.veskApi && veskApi.ready === true && "
                            "document.getElementById('status').textContent === 'Ready'"));
  auto value = [&](const std::string& id) { return w.evaluate_js("document.getElementById('" + id + "').value"); };
  auto tab = [&] { return w.evaluate_js("document.documentElement.dataset.tab"); };

  w.evaluate_js("veskOnFileDrop(['/media/a b.mkv']), true");
  EXPECT_EQ(tab(), "download");
  EXPECT_EQ(value("url"), "/media/a b.mkv");
  EXPECT_EQ(value("command"), R"(ffmpeg -i "/media/a b.mkv" -c:v libx264 -c:a aac "/media/a b-converted.mp4")");

  w.evaluate_js("veskShowTab('history'), true");
  EXPECT_EQ(tab(), "history");
  EXPECT_EQ(w.evaluate_js("document.querySelector('.tabs button[aria-selected=\"true\"]').textContent"), "History");
  w.evaluate_js("veskOnFileDrop(['/media/clip.mp4']), true");
  EXPECT_EQ(tab(), "mediainfo");
  EXPECT_EQ(value("media-path"), "/media/clip.mp4");
  EXPECT_TRUE(wait_for_page(w, "/^(Ready|Analysis failed)/.test(document.getElementById('status').textContent)"));
  w.evaluate_js("veskShowTab('settings'), openMediaFile('/media/second.mkv'), true");
  EXPECT_EQ(tab(), "mediainfo");
  EXPECT_EQ(value("media-path"), "/media/second.mkv");

  // The backend's defaults fill in what the user left empty.
  w.evaluate_js("applyInitialSettings({defaultOutput: '/media/Downloads'}), veskShowTab('settings'), true");
  EXPECT_EQ(w.evaluate_js("document.querySelector('[data-setting=\"defaultOutput\"]').placeholder"),
            "/media/Downloads");
  w.evaluate_js(
      "veskShowTab('download'), document.getElementById('url').value = 'https://example.com/v', "
      "document.getElementById('recipe').value = 'audio', "
      "document.getElementById('recipe').dispatchEvent(new Event('change')), true");
  EXPECT_EQ(value("command"),
            R"(yt-dlp -x --audio-format mp3 -o "/media/Downloads/%(title)s.%(ext)s" "https://example.com/v")");
  // A folder chosen in Settings wins.
  w.evaluate_js(
      "{ const f = document.querySelector('[data-setting=\"defaultOutput\"]'); f.value = '/media/Mine'; "
      "f.dispatchEvent(new Event('change')); document.getElementById('recipe').dispatchEvent(new Event('change')); "
      "true }");
  EXPECT_EQ(value("command"),
            R"(yt-dlp -x --audio-format mp3 -o "/media/Mine/%(title)s.%(ext)s" "https://example.com/v")");
  EXPECT_EQ(Json::parse(value("settings-json").get<std::string>())["defaultOutput"], "/media/Mine");

  // The theme field and the title bar's button both change the scheme.
  w.evaluate_js(
      "{ const t = document.querySelector('[data-setting=\"appTheme\"]'); t.value = 'dark'; "
      "t.dispatchEvent(new Event('change')); true }");
  EXPECT_EQ(w.evaluate_js("document.documentElement.dataset.scheme"), "dark");
  w.evaluate_js("document.getElementById('scheme-toggle').click(), true");
  EXPECT_EQ(w.evaluate_js("document.documentElement.dataset.scheme"), "light");

  w.evaluate_js("__vesk.fixtures.veskGetSettings = {theme: 'dark'}, true");
  EXPECT_EQ(w.evaluate_js("veskGetSettings()"), R"({"theme":"dark"})");
  // The others answer from the sections: nothing runs.
  EXPECT_EQ(w.evaluate_js("veskGetExtensionProgress()"),
            R"({"ok":true,"running":false,"paused":false,"percent":0,"queued":0,"held":0})");
}

// The Updates tab: a click on "Check now" in a build without an update server
// (the test build names none) fetches nothing and says so.
TEST_F(MainWindowTest, UpdatesTabChecksAndSaysWhenNoServerIsNamed) {
  webview::WebWindow& w = open("light");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('updates-current').textContent !== ''"));
  w.evaluate_js("document.querySelector('.tabs button[data-tab=\"updates\"]').click(), true");
  w.evaluate_js("document.getElementById('updates-check').click(), true");
  ASSERT_TRUE(wait_for_page(w,
                            "document.getElementById('updates-state').textContent === "
                            "'Updates are off: this build names no update server.'"));
  EXPECT_FALSE(test::save_screenshot(w, "page_updates_no_server.png").isNull());
}

// Each tab shows its own section alone, in both schemes; the screenshots
// (<build>/screenshots/page_<tab>_<scheme>.png) are there to be looked at.
// A window 760-1000 px wide puts the tabs on more rows rather than hiding
// any behind the others or the window's controls; the last tab is clicked.
TEST_F(MainWindowTest, EveryTabStaysInSightInANarrowWindow) {
  webview::WebWindow& w = open("light");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Ready'"));
  for (int width : {1000, 880, 760}) {
    SCOPED_TRACE(width);
    w.resize(width, 720);
    ASSERT_TRUE(wait_for_page(w, "innerWidth === " + std::to_string(width)));
    Json out_of_sight = w.evaluate_js(R"((() => {
      const bar = document.querySelector('.tabs');
      const box = bar.getBoundingClientRect(), controls = document.querySelector('.winctl').getBoundingClientRect();
      const off = Array.from(bar.querySelectorAll('button')).filter((b) => {
        const r = b.getBoundingClientRect();
        return r.width === 0 || r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 ||
          r.bottom > box.bottom + 0.5 || r.right > controls.left;
      }).map((b) => b.dataset.tab);
      if (bar.scrollWidth > bar.clientWidth) off.push('scrolls');
      return off;
    })())");
    EXPECT_EQ(out_of_sight, Json::array());
  }
  EXPECT_GT(w.evaluate_js("document.querySelector('.titlebar').getBoundingClientRect().height").get<double>(), 46)
      << "760 px takes a second row of tabs";
  EXPECT_FALSE(test::save_screenshot(w, "tab_bar_760_light.png").isNull());
  // The layout of the first tab was applied at once, before the first
  // paint; a later change of tab asks for the new tab's layout.
  w.evaluate_js(
      "(() => { window.__layouts = []; for (const name of ['apply_resize_instant', 'resize_window']) { "
      "const own = veskApi[name]; veskApi[name] = (...args) => { window.__layouts.push([name, ...args]); "
      "return own(...args); }; } return true; })()");
  test::click(w, ".tabs button:last-child");
  ASSERT_TRUE(
      wait_for_page(w, "document.querySelector('.tabs button:last-child').getAttribute('aria-selected') === 'true'"));
  EXPECT_EQ(w.evaluate_js("document.documentElement.dataset.tab"), "help");
  ASSERT_TRUE(wait_for_page(w, "window.__layouts.length > 0"));
  EXPECT_EQ(w.evaluate_js("window.__layouts"), Json::parse(R"([["resize_window", "help"]])"));
}

// The status line follows the tab shown: a tab's message does not show on
// another tab, comes back with its tab, and fades; an error also stands
// next to the control that failed, until its tab's next message.
TEST_F(MainWindowTest, AStatusMessageBelongsToItsTabAndFades) {
  webview::WebWindow& w = open("light");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Ready'"));
  auto footer = [&]() -> std::string { return w.evaluate_js("document.getElementById('status').textContent"); };
  auto near_error = [&](const std::string& section) -> Json {
    return w.evaluate_js("Array.from(document.querySelectorAll('#tab-" + section +
                         " .near-error')).map(e => [e.textContent, e.previousElementSibling.contains(document."
                         "getElementById('" +
                         (section == "download" ? "info-btn" : "image-convert") + "'))])");
  };

  test::click(w, "#info-btn");  // no link yet
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Paste a link first'"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('status').classList.contains('error')"), true);
  EXPECT_EQ(near_error("download"), Json::parse(R"([["Paste a link first", true]])"));
  EXPECT_FALSE(test::save_screenshot(w, "status_error_near_control_light.png").isNull());

  test::click(w, ".tabs button[data-tab='image']");
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.tab === 'image'"));
  EXPECT_NE(footer(), "Paste a link first") << "another tab's message";
  test::click(w, "#image-convert");  // no pictures yet
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Add pictures first'"));
  EXPECT_EQ(near_error("image"), Json::parse(R"([["Add pictures first", true]])"));

  test::click(w, ".tabs button[data-tab='download']");
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.tab === 'download'"));
  EXPECT_EQ(footer(), "Paste a link first");
  EXPECT_TRUE(wait_for_page(w,
                            "document.getElementById('status').classList.contains('faded') && "
                            "getComputedStyle(document.getElementById('status')).color === 'rgba(0, 0, 0, 0)'",
                            60s))
      << w.evaluate_js("getComputedStyle(document.getElementById('status')).color").get<std::string>();
  EXPECT_EQ(footer(), "Paste a link first") << "faded, not taken away";
  EXPECT_FALSE(test::save_screenshot(w, "status_faded_light.png").isNull());

  test::click(w, "#url");
  test::type_text(w, "https://127.0.0.1:9/clip");
  test::press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent !== 'Paste a link first'"));
  EXPECT_EQ(w.evaluate_js("Array.from(document.querySelectorAll('.near-error')).some(e => e.textContent === 'Paste a "
                          "link first')"),
            false);
}

TEST_F(MainWindowTest, EachTabShowsItsSectionInBothSchemes) {
  struct Scheme {
    const char* name;
    const char* background;
  };
  struct Tab {
    const char* name;
    const char* drawn;  // holds once the section has shown what it loads
  };
  const Scheme schemes[] = {{"light", "#ecebe9"}, {"dark", "#1a1a18"}};
  const Tab tabs[] = {
      {"download", "true"},
      {"gif", "true"},
      {"image", "document.getElementById('image-container-options').children.length > 0"},
      {"history", "!document.getElementById('history-empty').hidden"},
      {"mediainfo", "true"},
      {"accounts", "document.querySelectorAll('#accounts li').length === 12"},
      {"tools", "document.querySelectorAll('#tools li').length === 3"},
      {"encoders", "document.getElementById('encoders-adapters').textContent !== '…'"},
      {"settings", "document.getElementById('settings-json').value !== ''"},
      {"player", "!!document.getElementById('player-hole')"},
      {"updates", "document.getElementById('updates-current').textContent !== ''"},
      {"help", "true"},
  };
  for (const Scheme& scheme : schemes) {
    webview::WebWindow& w = open(scheme.name);
    ASSERT_TRUE(wait_for_page(w,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    // The Download tab opens with its Link field ready to take a paste.
    EXPECT_TRUE(wait_for_page(w, "document.activeElement && document.activeElement.id === 'url'"))
        << w.evaluate_js("document.activeElement && document.activeElement.id");
    for (const Tab& tab : tabs) {
      std::string name = tab.name;
      SCOPED_TRACE(name + " " + scheme.name);
      w.evaluate_js("document.querySelector('.tabs button[data-tab=\"" + name + "\"]').click(), true");
      ASSERT_TRUE(wait_for_page(w, tab.drawn));
      EXPECT_EQ(w.evaluate_js("Array.from(document.querySelectorAll('main > section'))"
                              ".filter(s => getComputedStyle(s).display !== 'none').map(s => s.id)"),
                Json::array({"tab-" + name}));
      EXPECT_EQ(w.evaluate_js("document.querySelector('.tabs button[aria-selected=\"true\"]').dataset.tab"), name);
      QImage shot = test::save_screenshot(w, "page_" + name + "_" + scheme.name + ".png", [&](const QImage& s) {
        return s.pixelColor(10, s.height() / 2).name().toStdString() == scheme.background;
      });
      ASSERT_FALSE(shot.isNull());
      EXPECT_EQ(shot.pixelColor(10, shot.height() / 2).name().toStdString(), scheme.background);
    }
    w.evaluate_js("document.querySelector('.tabs button[data-tab=\"download\"]').click(), true");
    EXPECT_TRUE(wait_for_page(w, "document.activeElement && document.activeElement.id === 'url'"));
    window.reset();
  }
}

// In a window as large as the screen the player's picture is as large as
// the window's height allows at the video's proportion, not the width of
// the other tabs' column.
TEST_F(MainWindowTest, ThePlayersPictureTakesAWideWindow) {
  webview::WebWindow& w = open("dark");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Ready'"));
  w.resize(1900, 1000);
  w.evaluate_js("document.querySelector('.tabs button[data-tab=\"player\"]').click(), true");
  const std::string hole = "document.getElementById('player-hole').getBoundingClientRect()";
  ASSERT_TRUE(wait_for_page(w, "innerWidth === 1900 && " + hole + ".width > 1100"))
      << w.evaluate_js("[innerWidth, " + hole + ".width, " + hole + ".height]");
  // 16:9, and the controls still in the window under it.
  EXPECT_NEAR(w.evaluate_js(hole + ".width / " + hole + ".height").get<double>(), 16.0 / 9, 0.01);
  EXPECT_TRUE(w.evaluate_js("document.querySelector('.player-controls').getBoundingClientRect().bottom <= innerHeight")
                  .get<bool>());
  EXPECT_FALSE(test::save_screenshot(w, "page_player_wide_dark.png").isNull());
}

}  // namespace
}  // namespace vesk
