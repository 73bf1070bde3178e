// The real program on the test's display: its start to an interactive page,
// the page's query and first settings, a second start handing over to it,
// and its shutdown once its window is closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <regex>

#include "app/core/curl_module.h"
#include "app/sessions/sqlite_module.h"
#include "tests/shell/app_process.h"
#include "tests/shell/x11_window.h"
#include "tests/support/devtools_client.h"
#include "tests/support/listening_socket.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppProcess;
using test::read_file;

// The files finished in some folders, in the order the kernel saw them
// finished (closed after writing, or renamed into place).
class FinishedFiles {
 public:
  explicit FinishedFiles(const std::vector<fs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const fs::path& folder : folders) {
      int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
      EXPECT_GE(wd, 0) << folder;
      folders_[wd] = folder;
    }
  }
  ~FinishedFiles() { ::close(fd_); }
  FinishedFiles(const FinishedFiles&) = delete;
  FinishedFiles& operator=(const FinishedFiles&) = delete;

  // Every file finished so far and not yet read.
  std::vector<fs::path> take() {
    std::vector<fs::path> files;
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) files.push_back(folders_[event->wd] / event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return files;
  }

 private:
  int fd_;
  std::map<int, fs::path> folders_;
};

class AppWindow : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& args) {
    app.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(debug_port.port());
    app.start(args);
    page_target = test::wait_for_devtools_page(debug_port.port(), "http://127.0.0.1:", 60s);
    ASSERT_TRUE(page_target) << app.err();
    page = std::make_unique<test::DevToolsPage>((*page_target)["webSocketDebuggerUrl"].get<std::string>());
  }
  // The calls the page recorded of one page function, once there is one
  // (waits up to a minute: a loaded machine starts the program slowly).
  Json recorded(const std::string& name) {
    std::string expr = "window.__events ? window.__events.filter(function (e) { return e.name === '" + name +
                       "'; }).map(function (e) { return e.args; }) : []";
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
      Json calls = page->evaluate(expr);
      if (calls.is_array() && !calls.empty()) return calls;
      std::this_thread::sleep_for(100ms);
    }
    return Json::array();
  }
  // Closes the window as the desktop does and returns the exit status.
  std::optional<int> close_window() {
    EXPECT_TRUE(test::request_close_of_windows(app.pid()));
    return app.wait(60s);
  }
  std::string url() const { return (*page_target)["url"]; }

  AppProcess app;
  test::ReservedLoopbackPort debug_port;
  std::optional<Json> page_target;
  std::unique_ptr<test::DevToolsPage> page;
};

TEST_F(AppWindow, StartsToAnInteractivePageAndShutsDownWhenClosed) {
  start({"--history"});
  EXPECT_TRUE(
      std::regex_match(url(), std::regex(R"(http://127\.0\.0\.1:\d+/index\.html\?v=\d+&tab=history&scheme=light)")))
      << url();

  // The settings pushed 0.5 s after the start reach the page.
  Json pushed = recorded("applyInitialSettings");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0][0], (Json{{"defaultOutput", app.home().string()}}));

  std::string profile = test::wait_for_text(app.data_root() / "startup_profile.txt", "frontend_interactive", 30s);
  // libcurl and what it needs come with the first request, SQLite with the
  // first cookie database, not with the start.
  std::string maps = read_file(fs::path("/proc") / std::to_string(app.pid()) / "maps");
  ASSERT_NE(maps.find("libQt6WebEngineCore"), std::string::npos) << "the program's own map";
  for (const char* library : {"libcurl", kCurlModuleFile, "libsqlite3", kSqliteModuleFile})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  std::vector<std::string> labels;
  std::regex mark_line(R"(  (\w+)\.+ \+ +[\d.]+ ms  \(total: +[\d.]+ ms\))");
  for (std::sregex_iterator it(profile.begin(), profile.end(), mark_line), end; it != end; ++it)
    labels.push_back((*it)[1]);
  std::vector<std::string> load_and_main = {
      "process_start",          "imports_stdlib",        "import_webview",
      "dirs_created",           "binary_paths_resolved", "browser_detection_deferred",
      "before_zombie_snapshot", "after_zombie_snapshot", "main_entered",
      "backend_created",        "window_object_created", "before_webview_start"};
  ASSERT_GE(labels.size(), load_and_main.size() + 3) << profile;
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + load_and_main.size()), load_and_main);
  std::vector<std::string> events(labels.begin() + load_and_main.size(), labels.end());
  for (auto label : {"webview_dom_loaded", "webview_window_shown", "frontend_interactive"})
    EXPECT_EQ(std::count(events.begin(), events.end(), label), 1) << label << "\n" << profile;
  EXPECT_TRUE(std::regex_search(profile, std::regex(R"(\n\n  TOTAL\.{45} +[\d.]+ ms\n$)"))) << profile;

  std::string trace = read_file(app.data_root() / "startup_debug.txt");
  std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\] \[(MAIN|TRACE)\] (.*))");
  std::vector<std::string> lines;
  for (std::sregex_iterator it(trace.begin(), trace.end(), line), end; it != end; ++it)
    lines.push_back((*it)[2].str() + " " + (*it)[3].str());
  EXPECT_EQ(lines, (std::vector<std::string>{"MAIN Starting main()...", "TRACE Initializing Backend...",
                                             "TRACE Creating window...", "TRACE Window size: 1280x800",
                                             "TRACE Starting webview loop..."}));
  // The marker turns to "running" just after the page reports itself interactive, on the
  // main thread's next turn, so a loaded machine may read it a moment before that.
  std::string marker =
      test::wait_for_text(app.data_root() / "telemetry" / "session.json", "\"phase\": \"running\"", 30s);
  EXPECT_EQ(marker.find("\"phase\": \"running\""), marker.find("\"phase\"")) << "ready once interactive";

  EXPECT_EQ(close_window(), 0);
  EXPECT_NE(read_file(app.data_root() / "app.log").find("[INFO] Main window closed, starting shutdown cleanup"),
            std::string::npos);
  EXPECT_NE(app.out().find("[Cleanup] Native player window destroyed.\n"), std::string::npos) << app.out();
  EXPECT_FALSE(fs::exists(app.data_root() / "telemetry" / "session.json")) << "a clean end";
  EXPECT_FALSE(fs::exists(app.data_root() / "telemetry" / ("fault-" + std::to_string(app.pid()) + ".txt")));
}

TEST_F(AppWindow, AStartUpFileOpensMediaInfoAndASecondStartHandsItsFileOver) {
  test::write_file(app.data_root() / "app_settings.json", "{\"appTheme\": \"dark\"}");
  test::write_file(app.root() / "clip.mp4", "not really a video");
  test::write_file(app.root() / "second.mkv", "x");
  start({"--tray", "clip.mp4", "--history"});
  EXPECT_TRUE(std::regex_search(url(), std::regex(R"(\?v=\d+&tab=mediainfo&scheme=dark$)"))) << url();
  test::wait_for_text(app.data_root() / "startup_profile.txt", "frontend_interactive", 30s);
  EXPECT_EQ(page->evaluate("document.documentElement.dataset.scheme"), "dark");
  EXPECT_EQ(page->evaluate("document.documentElement.dataset.tab"), "mediainfo");
  // No tray on this desktop: the window started for the tray (off screen)
  // comes into view instead of staying hidden.
  Json position;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    position = page->evaluate("[window.screenX, window.screenY]");
    if (position[0].get<int>() >= 0) break;
  }
  EXPECT_GE(position[0].get<int>(), 0) << position;
  EXPECT_GE(position[1].get<int>(), 0) << position;

  // Local clients that connect to the hand-off socket and stay silent hold
  // it meanwhile: the second start's file still reaches the page at once.
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(test::connect_unix_socket(app.runtime() / "vesk" / "Vesk.FileHandoff"));
  ASSERT_EQ(std::count(silent.begin(), silent.end(), -1), 0);
  AppProcess second;
  second.env = app.env;
  second.start({"--history", (app.root() / "second.mkv").string()});
  EXPECT_EQ(second.wait(60s), 0) << "handed over, not a second window";
  auto handed_over = std::chrono::steady_clock::now();
  // Not the end of a session: its fault file stays for the next start to collect.
  EXPECT_TRUE(fs::exists(app.data_root() / "telemetry" / ("fault-" + std::to_string(second.pid()) + ".txt")));
  Json opened = recorded("openMediaFile");
  // The silent clients' deadline is 2 s: read one at a time (or eight at a
  // time) the file would come 16 s or more after the hand-over.
  auto shown = std::chrono::steady_clock::now() - handed_over;
  EXPECT_LT(shown, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms";
  for (int fd : silent) ::close(fd);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0][0], (app.root() / "second.mkv").string());
  EXPECT_EQ(
      read_file(app.data_root() / "startup_debug.txt")
          .find("Starting main()...", read_file(app.data_root() / "startup_debug.txt").find("Starting main()...") + 1),
      std::string::npos)
      << "the second start never reached main";

  EXPECT_EQ(close_window(), 0);
}

// The page's ready report takes the interactive mark, then writes the
// profile holding it, then turns the telemetry marker to "running": the
// profile measures the start up to the interactive page, not the telemetry
// write after it.
// The desktop's scheme, learnt while Qt starts (the real gsettings reading
// GNOME's setting from its key file), colours the first page.
TEST_F(AppWindow, TheDesktopsDarkSchemeReachesTheFirstPage) {
  test::write_file(app.root() / "config" / "glib-2.0" / "settings" / "keyfile",
                   "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
  app.env["GSETTINGS_BACKEND"] = "keyfile";
  start({});
  EXPECT_TRUE(std::regex_search(url(), std::regex(R"(\?v=\d+&scheme=dark$)"))) << url();
  test::wait_for_text(app.data_root() / "startup_profile.txt", "frontend_interactive", 60s);
  EXPECT_EQ(page->evaluate("document.documentElement.dataset.scheme"), "dark");
}

TEST_F(AppWindow, ThePageReadyReportMarksThenWritesTheProfileThenTheTelemetry) {
  const fs::path telemetry = app.data_root() / "telemetry";
  fs::create_directories(telemetry);
  for (const fs::path& folder : {app.data_root(), telemetry}) ::chmod(folder.c_str(), 0700);
  const fs::path profile = app.data_root() / "startup_profile.txt";
  const fs::path marker = telemetry / "session.json";
  FinishedFiles finished({app.data_root(), telemetry});
  start({});
  ASSERT_NE(test::wait_for_text(profile, "frontend_interactive", 60s).find("frontend_interactive"), std::string::npos)
      << "no profile holds the interactive mark";
  ASSERT_NE(test::wait_for_text(marker, "\"phase\": \"running\"", 60s).find("running"), std::string::npos);

  // Both writes are done, so the kernel has queued both.
  std::string seen;  // "p" for the profile, "t" for the telemetry marker
  for (const fs::path& file : finished.take()) {
    if (file == profile) seen += 'p';
    if (file == marker) seen += 't';
  }
  ASSERT_NE(seen.rfind('p'), std::string::npos) << seen;
  ASSERT_NE(seen.rfind('t'), std::string::npos) << seen;
  EXPECT_LT(seen.rfind('p'), seen.rfind('t')) << "the last profile write came after the telemetry's: " << seen;
  EXPECT_EQ(close_window(), 0);
}

TEST(AppSignals, TerminateInterruptAndHangUpTakeTheCleanShutdown) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    AppProcess app;
    app.start({});
    test::wait_for_text(app.data_root() / "startup_profile.txt", "frontend_interactive", 60s);
    ASSERT_TRUE(fs::exists(app.data_root() / "telemetry" / "session.json")) << sig;
    ASSERT_EQ(::kill(app.pid(), sig), 0);
    EXPECT_EQ(app.wait(60s), 0) << sig;
    std::string log = read_file(app.data_root() / "app.log");
    EXPECT_NE(log.find("[INFO] Main window closed, starting shutdown cleanup"), std::string::npos) << sig << log;
    EXPECT_FALSE(fs::exists(app.data_root() / "telemetry" / "session.json")) << "a clean end, signal " << sig;
    EXPECT_FALSE(fs::exists(app.data_root() / "telemetry" / ("fault-" + std::to_string(app.pid()) + ".txt"))) << sig;
  }
}

}  // namespace
}  // namespace vesk
