// The browser extension seen from the page: messages go through the real
// bridge program and socket; a link lands in the Download queue with the
// extension's settings (or one of the user's presets) and runs there, the
// page's hooks answer from what the page holds (presets, history, the
// running job, settings, sign-ins) and drive it (pause, resume, cancel,
// tabs, files of the history), and the Settings card shows the link as
// connected, with real clicks in the main window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>

#include "app/core/folders.h"
#include "app/core/history.h"
#include "app/core/json_parse.h"
#include "app/core/json_store.h"
#include "app/core/user_settings.h"
#include "app/extension/extension_server.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/main_window.h"
#include "app/shell/page_commands.h"
#include "app/tools/ytdlp_features.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_opener.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/file_modes.h"
#include "tests/support/listening_socket.h"
#include "tests/support/processes.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_site.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::click;
using test::replace_text;
using test::wait_for_page;
using test::wait_until;

class ExtensionPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no /usr/bin/yt-dlp";
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    fs::create_directories(dir / "data");
    test::use_page_test_folders(dir / "data");
    forget_detected_browser();
    forget_ytdlp_features();
    backend.video_info.ytdlp_path = [] { return fs::path("/usr/bin/yt-dlp"); };
    site = std::make_unique<test::VideoSite>(dir / "site");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
  }
  // Opens the page with the extension socket served, as the application
  // does, by a server of this test's own (the application's one server
  // answers from its first window for the whole process).
  webview::WebWindow& open_page_with_bridge() {
    window = test::open_stand_in_page(backend, *server, "light");
    webview::WebWindow& w = **window;
    EXPECT_TRUE(wait_for_page(w,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'",
                              90s))
        << text_of(w, "#status");
    job_server = std::make_unique<ExtensionJobServer>(w, extension_services(backend));
    // Its acceptors make the socket on their own threads.
    EXPECT_TRUE(test::wait_until_listening(ipc::socket_path(kExtensionPipeName)));
    return w;
  }
  // Sends one request as a browser does: framed (native byte order) on the
  // standard input of the real bridge program, which relays it to the
  // socket. Off the GUI thread: the page answers there.
  static Json send(const Json& request) {
    std::string body = request.dump();
    auto length = static_cast<std::uint32_t>(body.size());
    std::string framed(sizeof length, '\0');
    std::memcpy(framed.data(), &length, sizeof length);
    framed += body;
    std::string bridge = (fs::path(VESK_TEST_BUILD_DIR) / "bridge" / "vesk_bridge").string();
    auto run = std::async(std::launch::async, [=] { return process::run_capture({bridge}, 90s, framed); });
    if (!wait_until([&] { return run.wait_for(0s) == std::future_status::ready; }, 90s)) return nullptr;
    process::RunResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (r.out.size() < sizeof length) return nullptr;
    std::memcpy(&length, r.out.data(), sizeof length);
    return parse_json_exact(r.out.substr(sizeof length, length));
  }
  static std::string text_of(webview::WebWindow& w, const std::string& selector) {
    Json t = w.evaluate_js("(document.querySelector(" + Json(selector).dump() + ") || {}).textContent || ''");
    return t.is_string() ? t.get<std::string>() : "";
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<test::VideoSite> site;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
  std::unique_ptr<ExtensionJobServer> job_server;  // stops before its window goes
};

TEST_F(ExtensionPage, LinksFromTheBrowserAreQueuedWithTheirSettings) {
  site->add_page("clip", "Sent clip");
  webview::WebWindow& w = open_page_with_bridge();
  Json answer = send({{"type", "enqueue"},
                      {"url", site->url("clip")},
                      {"title", "Sent \"clip\""},
                      {"settings", {{"container", "mkv"}, {"vRes", "720"}}},
                      {"version", "1.0.0"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["queued"], true) << answer;

  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#queue .q-item').length === 1", 90s))
      << text_of(w, "#queue") << " / " << text_of(w, "#status");
  EXPECT_EQ(text_of(w, "#queue .q-title"), "Sent 'clip'");
  std::string command = w.evaluate_js("document.querySelector('#queue .q-title').title");
  EXPECT_NE(command.find("--merge-output-format mkv"), std::string::npos) << command;
  EXPECT_NE(command.find("height<=?720"), std::string::npos) << command;
  EXPECT_NE(command.find(site->url("clip")), std::string::npos) << command;
  ASSERT_TRUE(wait_for_page(w, "document.querySelector('#queue .q-item').dataset.state === 'done'", 180s))
      << text_of(w, "#queue") << "\n"
      << text_of(w, "#log");
  EXPECT_FALSE(test::save_screenshot(w, "extension_enqueued_light.png").isNull());

  // A link sent with "don't start" waits on hold in the queue until the user
  // starts it; then it downloads like any other.
  site->add_page("later", "For later");
  answer = send({{"type", "enqueue"}, {"url", site->url("later")}, {"noStart", true}, {"version", "1.0.0"}});
  EXPECT_EQ(answer["queued"], true) << answer;
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#queue .q-item').length === 2", 90s))
      << text_of(w, "#queue");
  std::string later = "#queue .q-item:nth-child(2)";
  EXPECT_EQ(w.evaluate_js("document.querySelector('" + later + "').dataset.state"), "held");
  EXPECT_EQ(text_of(w, later + " .q-state"), "On hold");
  EXPECT_FALSE(test::save_screenshot(w, "extension_on_hold_light.png").isNull());
  click(w, later + " .q-start");
  ASSERT_TRUE(wait_for_page(w, "document.querySelector('" + later + "').dataset.state === 'done'", 180s))
      << text_of(w, "#queue") << "\n"
      << text_of(w, "#log");
  EXPECT_EQ(w.evaluate_js("document.querySelector('" + later + " .q-start').hidden"), true);

  // The extension's diagnostic report is the Help tab's zip; only its name
  // goes back to the browser.
  answer = send({{"type", "exportDiagnostic"}, {"version", "1.0.0"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  ASSERT_TRUE(answer["name"].is_string()) << answer;
  EXPECT_TRUE(answer["name"].get<std::string>().ends_with(".zip")) << answer;
  EXPECT_EQ(answer["name"].get<std::string>().find('/'), std::string::npos) << answer;

  click(w, ".tabs button[data-tab='settings']");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('ext-link-state').dataset.state === 'connected'", 90s))
      << text_of(w, "#extension-card");
  EXPECT_EQ(text_of(w, "#ext-link-state"), "Connected");
  // This machine's Chromium is listed with the icon it installed.
  ASSERT_TRUE(wait_for_page(w, "!!document.querySelector('#ext-browsers .ext-browser[data-key=\"chromium\"]')", 90s))
      << text_of(w, "#ext-browsers");
  EXPECT_EQ(w.evaluate_js("document.querySelector('#ext-browsers .ext-browser[data-key=\"chromium\"] img')"
                          ".src.startsWith('data:image/png;base64,')"),
            true);
  w.evaluate_js("document.getElementById('extension-card').scrollIntoView({block: 'center'}), true");
  EXPECT_FALSE(test::save_screenshot(w, "settings_extension_light.png").isNull());
}

// A browser of the Chromium family with no store page set for it (none is in
// a build from source): its button in the Settings card shows the shipped
// files, copied to the data folder and opened in the file manager, and the
// steps to load them unpacked; the browser itself is not started.
TEST_F(ExtensionPage, WithoutAStorePageTheFilesAndTheStepsAreShown) {
  fs::path shipped = dir / "base" / "extension";
  test::write_file(shipped / "manifest.json", "{\"manifest_version\": 3, \"name\": \"Vesk\"}");
  test::write_file(shipped / "js" / "background.js", "// the extension's worker\n");
  AppFolders folders = app_folders();
  folders.base_dir = dir / "base";
  set_app_folders(folders);
  fs::path opened = dir / "opened.txt";
  test::StandInOpener opener(opened);
  fs::path started = dir / "browser-started.txt";
  fs::path browser = test::gui_test_root() / "bin" / "chromium";
  test::write_file(browser, "#!/bin/sh\nprintf '%s' \"$*\" > '" + started.string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all);
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } remove_browser{browser};

  window = test::open_stand_in_page(backend, *server, "light");
  webview::WebWindow& w = **window;
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Ready'", 90s))
      << text_of(w, "#status");
  click(w, ".tabs button[data-tab='settings']");
  const std::string button = "#ext-browsers .ext-browser[data-key=\"chromium\"]";
  ASSERT_TRUE(wait_for_page(w, "!!document.querySelector('" + button + "')", 90s)) << text_of(w, "#ext-browsers");
  click(w, button);
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('ext-files-note').dataset.manual === 'chromium'", 60s))
      << text_of(w, "#ext-files-note");

  fs::path copy = dir / "data" / "extension";
  EXPECT_EQ(text_of(w, "#ext-files-note p"),
            "No store page is set for Chromium: load the extension by hand. "
            "Its files are in " +
                copy.string() + ", open in your file manager.");
  Json steps = w.evaluate_js("[...document.querySelectorAll('#ext-files-note li')].map(li => li.textContent)");
  EXPECT_EQ(steps, (Json::array({"Open chrome://extensions in Chromium.", "Turn on Developer mode.",
                                 "Click Load unpacked and choose the folder " + copy.string() + "."})));
  EXPECT_EQ(w.evaluate_js("document.getElementById('ext-files-note').classList.contains('error')"), false);
  EXPECT_EQ(test::read_file(copy / "js" / "background.js"), "// the extension's worker\n");
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }, 60s));
  EXPECT_EQ(test::read_file(opened), copy.string());
  EXPECT_FALSE(fs::exists(started)) << test::read_file(started);
  w.evaluate_js("document.getElementById('extension-card').scrollIntoView({block: 'center'}), true");
  EXPECT_FALSE(test::save_screenshot(w, "extension_manual_route_light.png").isNull());
}

// A link the browser sends with its cookies is downloaded with them: the
// site sees them on the download's requests, the cookie file made for the
// run is gone once it ended, the next link, sent without, carries none, and
// the history (as the page stores it and as the extension reads it) never
// records them.
TEST_F(ExtensionPage, CookiesSentWithALinkGoWithItsDownloadOnly) {
  // Run files are made in a private folder under this program's own TMPDIR.
  const fs::path tmp = test::gui_test_root() / "tmp";
  site->add_page("private", "Private clip");
  site->add_page("public", "Public clip");
  webview::WebWindow& w = open_page_with_bridge();
  const std::string jar = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tsent-by-the-browser\n";
  Json answer = send({{"type", "enqueue"}, {"url", site->url("private")}, {"cookies", jar}, {"version", "1.0.0"}});
  EXPECT_EQ(answer["queued"], true) << answer;
  const std::string first = "document.querySelector('#queue .q-item:nth-child(1)')";
  ASSERT_TRUE(wait_for_page(w, first + " && " + first + ".dataset.state === 'done'", 180s))
      << text_of(w, "#queue") << "\n"
      << text_of(w, "#log");
  EXPECT_FALSE(test::save_screenshot(w, "extension_cookies_job_light.png").isNull());
  std::vector<std::string> seen = site->cookie_headers("private");
  ASSERT_FALSE(seen.empty());
  for (const std::string& header : seen) EXPECT_EQ(header, "sid=sent-by-the-browser");
  EXPECT_NE(text_of(w, "#log").find("[Auth] Using fresh cookies from the browser extension"), std::string::npos)
      << text_of(w, "#log");
  std::vector<fs::path> run_folders, left;
  for (const auto& entry : fs::recursive_directory_iterator(tmp)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("vesk_run_")) run_folders.push_back(entry.path());
    if (name.starts_with("temp_cookies_")) left.push_back(entry.path());
  }
  ASSERT_EQ(run_folders.size(), 1u) << "the run's cookie file is made in one folder of the user's";
  EXPECT_EQ(test::mode_of(run_folders[0]), 0700u);
  EXPECT_TRUE(left.empty()) << left.front();

  answer = send({{"type", "enqueue"}, {"url", site->url("public")}, {"version", "1.0.0"}});
  EXPECT_EQ(answer["queued"], true) << answer;
  const std::string second = "document.querySelector('#queue .q-item:nth-child(2)')";
  ASSERT_TRUE(wait_for_page(w, second + " && " + second + ".dataset.state === 'done'", 180s))
      << text_of(w, "#queue") << "\n"
      << text_of(w, "#log");
  seen = site->cookie_headers("public");
  ASSERT_FALSE(seen.empty());
  for (const std::string& header : seen) EXPECT_EQ(header, "");

  // Both downloads are in the history, without the cookies of the first.
  Json stored;
  ASSERT_TRUE(test::wait_until([&] {
    stored = dispatch_command(backend, "get_history", Json::array());
    return stored.dump().find("Public clip") != std::string::npos;
  })) << stored.dump();
  EXPECT_NE(stored.dump().find("Private clip"), std::string::npos) << stored.dump();
  Json listed = send({{"type", "history"}});
  EXPECT_NE(listed.dump().find("Private clip"), std::string::npos) << listed.dump();
  for (const std::string& text : {stored.dump(), listed.dump(), test::read_file(history_file_path())}) {
    EXPECT_EQ(text.find("sent-by-the-browser"), std::string::npos) << text;
    EXPECT_EQ(text.find("Netscape HTTP Cookie File"), std::string::npos) << text;
  }
}

// The yt-dlp process that a job of this test runs, once there is one.
pid_t ytdlp_pid() {
  for (pid_t pid : test::tree_pids(::getpid())) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pid != ::getpid() && cmdline.find("yt-dlp") != std::string::npos) return pid;
  }
  return 0;
}

// The hooks answer from the page and act through it: a preset saved in the
// Download tab is listed and queues a link; the history lists the download
// and opens its file; settings and mode snapshots go to the page's store;
// the sign-in state is the Accounts section's; pause, resume and cancel
// drive the running job; showApp brings up the tab asked for.
TEST_F(ExtensionPage, HooksAnswerFromThePageAndDriveIt) {
  // The desktop's opener stands in: it notes what it was asked to open.
  fs::path opened = dir / "opened.txt";
  test::StandInOpener opener(opened);
  site->add_page("clip", "Preset clip");
  fs::create_directories(dir / "out");
  webview::WebWindow& w = open_page_with_bridge();
  EXPECT_EQ(send({{"type", "ping"}})["ready"], true);

  // A preset made in the Download tab, by hand.
  click(w, "#advanced summary");
  std::string preset = "yt-dlp -f \"bv*+ba/b\" --merge-output-format mp4 -o \"" + (dir / "out").string() +
                       "/%(title)s [small].%(ext)s\" {url}";
  replace_text(w, "#command", preset);
  replace_text(w, "#preset-name", "Small");
  click(w, "#preset-save");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#custom-presets option').length === 2"))
      << text_of(w, "#status");
  // The user has it chosen while the extension asks: the list is read again
  // and the choice stays.
  w.evaluate_js("document.getElementById('custom-presets').focus(), true");
  test::type_text(w, "Small");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('custom-presets').value === 'Small'"));
  w.evaluate_js("document.querySelector('#custom-presets option:last-child').dataset.before = '1', true");
  Json presets = send({{"type", "presets"}});
  ASSERT_TRUE(presets.is_array()) << presets;
  EXPECT_EQ(presets, (Json::array({{{"id", "Small"}, {"name", "Small"}, {"kind", "command"}}})));
  ASSERT_TRUE(wait_for_page(w, "!document.querySelector('#custom-presets option:last-child').dataset.before"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('custom-presets').value"), "Small");

  // Nothing runs yet.
  Json progress = send({{"type", "progress"}});
  EXPECT_EQ(progress["running"], false) << progress;
  EXPECT_EQ(send({{"type", "queueControl"}, {"action", "pause"}})["code"], "NOT_RUNNING");

  // A link queued with that preset downloads with its command.
  Json answer = send({{"type", "enqueue"}, {"url", site->url("clip")}, {"presetId", "Small"}});
  EXPECT_EQ(answer["queued"], true) << answer;
  std::string first = "(document.querySelector('#queue .q-item') || {dataset: {}}).dataset.state";
  ASSERT_TRUE(wait_for_page(w, "['done', 'failed'].includes(" + first + ")", 180s)) << text_of(w, "#queue");
  ASSERT_EQ(w.evaluate_js(first), "done") << text_of(w, "#queue") << "\n" << text_of(w, "#log");
  fs::path file = dir / "out" / "Preset clip [small].mp4";
  EXPECT_TRUE(fs::exists(file)) << text_of(w, "#log");

  // The history lists it once the page has written its entry, and opens its file.
  Json history;
  ASSERT_TRUE(wait_until([&] {
    history = send({{"type", "history"}});
    return history["items"].is_array() && !history["items"].empty();
  })) << history;
  Json entry = history["items"][0];
  EXPECT_EQ(entry["output"], file.string()) << entry;
  EXPECT_EQ(entry["success"], true) << entry;
  EXPECT_EQ(dispatch_command(backend, "get_history", Json::array())["items"][0]["presetName"], "Small");
  answer = send({{"type", "openHistoryFile"}, {"id", entry["id"]}, {"mode", "file"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }));
  EXPECT_EQ(test::read_file(opened), file.string());
  answer = send({{"type", "openHistoryFile"}, {"id", "no-such-entry"}, {"mode", "file"}});
  EXPECT_EQ(answer["code"], "NOT_FOUND") << answer;

  // Settings: the page's, and a change lands in its store (whose stamp
  // every later reply carries).
  Json settings = send({{"type", "getSettings"}});
  EXPECT_EQ(settings["settings"]["defaultOutput"],
            dispatch_command(backend, "get_settings", Json::array())["defaultOutput"])
      << settings;
  answer = send({{"type", "setSettings"}, {"patch", {{"notifyOnQueueComplete", false}, {"extPrefsAt", 1234}}}});
  EXPECT_EQ(answer["settings"]["notifyOnQueueComplete"], false) << answer;
  ASSERT_TRUE(wait_until([] {
    Json stored = read_json_file_safe(settings_file_path(), Json::object());
    return stored.is_object() && stored.value("extPrefsAt", 0) == 1234;
  }));
  EXPECT_EQ(send({{"type", "ping"}})["extPrefsAt"], 1234);
  std::string shown = w.evaluate_js("document.getElementById('settings-json').value");
  EXPECT_NE(shown.find("\"notifyOnQueueComplete\": false"), std::string::npos) << shown;

  // A mode's snapshot is stored and read back.
  answer = send({{"type", "saveModeSnapshot"}, {"mode", "a"}, {"settings", {{"aCodec", "opus"}}}});
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(send({{"type", "getModeSnapshot"}, {"mode", "a"}})["settings"], (Json{{"aCodec", "opus"}}));
  EXPECT_EQ(send({{"type", "getModeSnapshot"}, {"mode", "v"}})["settings"], nullptr);
  ASSERT_TRUE(wait_until([] {
    Json stored = read_json_file_safe(settings_file_path(), Json::object());
    return stored.is_object() && stored.contains("extModeSnapshots");
  }));

  // Sign-ins: the Accounts section's state, and its calls.
  Json auth = send({{"type", "authStatus"}});
  EXPECT_EQ(auth["services"]["youtube"]["connected"], false) << auth;
  EXPECT_EQ(auth["services"]["youtube"]["state"], "disconnected") << auth;
  answer = send({{"type", "authDisconnect"}, {"service", "vimeo"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  click(w, ".tabs button[data-tab='accounts']");  // the message is the Accounts tab's
  EXPECT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Signed out of Vimeo'"))
      << text_of(w, "#status");
  click(w, ".tabs button[data-tab='download']");

  // Pause from the browser stops the running job; resume and cancel reach it too.
  site->add_page("slow", "Slow clip");
  site->set_delay(3000ms);
  answer = send({{"type", "enqueue"}, {"url", site->url("slow")}, {"title", "Slow clip"}});
  EXPECT_EQ(answer["queued"], true) << answer;
  std::string slow = "document.querySelector('#queue .q-item:nth-child(2)').dataset.state";
  ASSERT_TRUE(wait_for_page(w, slow + " === 'running'", 90s)) << text_of(w, "#queue");
  pid_t pid = 0;
  ASSERT_TRUE(wait_until([&] { return (pid = ytdlp_pid()) != 0; }, 60s));
  answer = send({{"type", "queueControl"}, {"action", "pause"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  ASSERT_TRUE(wait_for_page(w, slow + " === 'paused'", 60s)) << text_of(w, "#log");
  EXPECT_TRUE(test::all_in_state({pid}, 'T', 30s)) << test::proc_state(pid);
  progress = send({{"type", "progress"}});
  EXPECT_EQ(progress["running"], true) << progress;
  EXPECT_EQ(progress["paused"], true) << progress;
  EXPECT_EQ(progress["title"], "Slow clip") << progress;
  EXPECT_EQ(send({{"type", "queueControl"}, {"action", "resume"}})["ok"], true);
  ASSERT_TRUE(wait_for_page(w, slow + " === 'running'", 60s)) << text_of(w, "#log");
  EXPECT_TRUE(test::none_in_state({pid}, 'T', 30s));
  EXPECT_EQ(send({{"type", "queueControl"}, {"action", "cancel"}})["ok"], true);
  ASSERT_TRUE(wait_for_page(w, slow + " === 'cancelled'", 90s)) << text_of(w, "#log");

  // The browser brings the window up on its History tab.
  EXPECT_EQ(send({{"type", "showApp"}, {"tab", "history"}})["ok"], true);
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.tab === 'history'")) << text_of(w, "#status");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#history li').length >= 1"));
  EXPECT_FALSE(test::save_screenshot(w, "extension_show_history_light.png").isNull());
}

}  // namespace
}  // namespace vesk
