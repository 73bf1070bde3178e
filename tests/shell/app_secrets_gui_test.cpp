// The real program keeps no cookie and no password on disk: after lookups
// and downloads with cookies and a password in the link and in an option,
// after a run killed while its cookie jar existed, and after a restart, the
// data folder, the temporary folder and the runtime folder hold neither.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include "tests/shell/app_process.h"
#include "tests/shell/x11_window.h"
#include "tests/support/devtools_client.h"
#include "tests/support/video_site.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCookie = "PLANTEDcookie4711";
constexpr const char* kPassword = "PLANTEDpass4711";

class AppSecrets : public ::testing::Test {
 protected:
  AppSecrets() {
    fs::create_directories(temp());
    app.env["TMPDIR"] = temp().string();
    site.add_page("watch", "Loopback clip");
  }
  fs::path temp() const { return app.root() / "tmp"; }

  void start() {
    app.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(debug_port.port());
    app.start({});
    auto target = test::wait_for_devtools_page(debug_port.port(), "http://127.0.0.1:", 60s);
    ASSERT_TRUE(target) << app.err();
    page = std::make_unique<test::DevToolsPage>((*target)["webSocketDebuggerUrl"].get<std::string>());
    test::wait_for_text(app.data_root() / "startup_profile.txt", "frontend_interactive", 60s);
  }
  Json call(const std::string& command, const Json& args) {
    std::string list = args.dump();
    return page->evaluate("veskApi." + command + "(..." + list + ")");
  }
  int completed() { return page->evaluate("__events.filter(e => e.name === 'onComplete').length").get<int>(); }
  bool wait_completed(int count) {
    for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
      if (completed() >= count) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  // The files under `root` that hold `needle`.
  static std::vector<std::string> files_holding(const fs::path& root, const std::string& needle) {
    std::vector<std::string> hits;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      if (test::read_file(it->path()).find(needle) != std::string::npos) hits.push_back(it->path().string());
    }
    return hits;
  }
  std::string password_link() const {
    std::string link = site.url("watch");
    return link.replace(link.find("127.0.0.1"), 0, std::string("bob:") + kPassword + "@");
  }

  test::AppProcess app;
  test::ReservedLoopbackPort debug_port;
  test::VideoSite site{app.root() / "site"};
  std::unique_ptr<test::DevToolsPage> page;
};

TEST_F(AppSecrets, NoCookieOrPasswordOnDiskAfterLookupsDownloadsACrashAndARestart) {
  const std::string jar =
      std::string("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsessionid\t") + kCookie + "\n";
  const std::string out = (app.root() / "out" / "%(title)s.%(ext)s").string();
  start();

  Json info = call("get_video_info", Json::array({site.url("watch") + "?ck=1", false, nullptr, jar}));
  EXPECT_EQ(info["ok"], true) << info;
  call("get_video_info", Json::array({password_link(), false, nullptr, jar}));

  // Downloads with cookies, a password in the link and one in an option
  // (refused or run, it is never written down).
  EXPECT_EQ(call("start_download", Json::array({"yt-dlp -f b -o \"" + out + "\" \"" + password_link() + "\"", jar})),
            (Json{{"ok", true}}));
  ASSERT_TRUE(wait_completed(1));
  Json commands = call("get_last_run_commands", Json::array());
  Json added = call("add_to_history", Json::array({Json{{"id", std::to_string(std::time(nullptr)) + "000-1"},
                                                        {"input", password_link()},
                                                        {"command", commands["commands"]}}}));
  EXPECT_EQ(added["ok"], true) << added;
  Json with_option = call("start_download", Json::array({"yt-dlp -p " + std::string(kPassword) + " -f b -o \"" + out +
                                                             "2\" \"" + site.url("watch") + "\"",
                                                         jar}));
  if (with_option["ok"] == true) {
    ASSERT_TRUE(wait_completed(2));
  }

  // A run killed while yt-dlp waits for the site: its cookie jar is on disk.
  site.set_delay(5s);
  call("start_download", Json::array({"yt-dlp -f b -o \"" + out + "3\" \"" + site.url("watch") + "\"", jar}));
  bool jar_on_disk = false;
  for (auto end = std::chrono::steady_clock::now() + 30s; !jar_on_disk && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms))
    jar_on_disk = !files_holding(temp(), kCookie).empty();
  EXPECT_TRUE(jar_on_disk) << "the run's cookie jar";
  ::kill(app.pid(), SIGKILL);
  ASSERT_TRUE(app.wait(30s));
  page.reset();
  site.set_delay(0ms);

  // The next start removes what the killed run left, and ends cleanly.
  start();
  EXPECT_TRUE(test::request_close_of_windows(app.pid())) << app.err();
  EXPECT_EQ(app.wait(60s), 0) << app.err();

  for (const fs::path& root : {app.data_root(), temp(), app.runtime()}) {
    EXPECT_EQ(files_holding(root, kCookie), std::vector<std::string>{}) << root;
    EXPECT_EQ(files_holding(root, kPassword), std::vector<std::string>{}) << root;
  }
  EXPECT_NE(test::read_file(app.data_root() / "history.json").find("bob:***@"), std::string::npos)
      << test::read_file(app.data_root() / "history.json");
}

}  // namespace
}  // namespace vesk
