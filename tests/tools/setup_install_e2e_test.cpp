// The setup window's install run, throttle and page text, with a recording
// stand-in for the window and the loopback download server.
#include <gtest/gtest.h>

#include "app/core/base64.h"
#include "app/tools/setup_install.h"
#include "app/tools/setup_page.h"
#include "tests/tools/tool_server.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Keeps each script in order instead of running it, and notes whether the window was closed. The
// lock covers only the append; the tests read the list directly once the call under test has
// returned.
class RecordingWindow : public SetupWindowLink {
 public:
  void eval_js(const std::string& code) override {
    std::lock_guard lock(mutex);
    scripts.push_back(code);
  }
  void destroy() override { destroyed = true; }
  std::mutex mutex;
  std::vector<std::string> scripts;
  bool destroyed = false;
};

TEST(SetupProgress, ThrottledUntilTheTotalIsReached) {
  RecordingWindow window;
  // The throttle reads this variable as its clock, so the test moves time by hand and never
  // sleeps.
  double now = 100.0;
  ProgressThrottle progress(window, [&] { return now; });
  progress(65'536, 150'000);
  now += 0.1;
  progress(131'072, 150'000);  // too soon
  // The dropped call at 100.1 does not restart the wait: 100.25 is measured from the push at
  // 100.0.
  now += 0.15;
  progress(140'000, 150'000);  // 0.25 s after the last push
  now += 0.01;
  progress(150'000, 150'000);  // the total: always
  progress(160'000, 150'000);  // past it: always
  EXPECT_EQ(window.scripts, (std::vector<std::string>{"progress(65536,150000)", "progress(140000,150000)",
                                                      "progress(150000,150000)", "progress(160000,150000)"}));
  // With a total of 0 any count is already past the total, so all three calls push although the
  // clock stands still.
  RecordingWindow unsized;
  ProgressThrottle no_total(unsized, [&] { return now; });
  for (int i = 1; i <= 3; ++i) no_total(i * 65'536, 0);
  EXPECT_EQ(unsized.scripts.size(), 3u);
  EXPECT_EQ(fail_script("Can't \"x\" é"), "fail(\"Can't \\\"x\\\" \\u00e9\")");
}

TEST(SetupPage, LogoIsInlinedOrLeftEmpty) {
  test::TempDir base;
  std::string without = setup_page_html(base.path());
  EXPECT_NE(without.find("<img src=\"\" alt=\"\">"), std::string::npos);
  EXPECT_EQ(without.find("__LOGO__"), std::string::npos);
  // These bytes are no real image; the page has to encode whatever the file holds.
  test::write_file(base / "assets" / "vesk_icon_64.png", "\x89PNG fake");
  std::string with = setup_page_html(base.path());
  EXPECT_NE(with.find("<img src=\"data:image/png;base64," + encode_base64("\x89PNG fake") + "\""), std::string::npos);
  for (const char* text : {"Getting Vesk ready", "Connecting...", "Try again", " MB left", "veskapiready"})
    EXPECT_NE(with.find(text), std::string::npos) << text;
}

class SetupInstall : public ::testing::Test {
 protected:
  // The order of the members matters: the server puts its certificates below the folders'
  // temporary path, and the throttle is built on the window.
  test::ToolFolders folders;
  test::ToolServer server{folders.tmp / "certs"};
  RecordingWindow window;
  ProgressThrottle progress{window};
};

TEST_F(SetupInstall, SuccessPushesProgressAndClosesTheWindow) {
  server.publish(Json::array({server.entry("ffmpeg", test::tool_bytes(200'000, 'f'))}));
  run_setup_install(window, progress);
  EXPECT_TRUE(window.destroyed);
  ASSERT_FALSE(window.scripts.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(window.scripts.front().rfind("progress(", 0), 0u);
  EXPECT_EQ(window.scripts.back(), "progress(200000,200000)");
  EXPECT_TRUE(fs::exists(folders.bin / ".installed.json"));
}

TEST_F(SetupInstall, FailuresShowTheirMessage) {
  Json bad = server.entry("payload", "x");
  // The name is changed after the entry is built, so the manifest loads and the installer is what
  // refuses it. The page shows the general server message, while the log carries the actual
  // reason.
  bad["name"] = "../escape";
  server.publish(Json::array({bad}));
  run_setup_install(window, progress);
  EXPECT_FALSE(window.destroyed);
  EXPECT_EQ(window.scripts,
            (std::vector<std::string>{"fail(\"Can't reach the download server. Try again in a moment.\")"}));
  EXPECT_NE(folders.log().find("[ERROR] Linux binaries setup failed: refusing the tool name"), std::string::npos)
      << folders.log();

  // Emptied so that the comparison below sees only what the second run pushed.
  window.scripts.clear();
  server.stop();  // the environment changes while the test is the only thread
  // The .invalid domain is reserved and never resolves, which gives the offline message instead of
  // the server one.
  ScopedEnv offline("VESK_BIN_MANIFEST", "https://nonexistent.invalid/latest-linux.json");
  run_setup_install(window, progress);
  EXPECT_FALSE(window.destroyed);
  EXPECT_EQ(window.scripts,
            (std::vector<std::string>{"fail(\"No internet connection. Check your connection and try again.\")"}));
}

}  // namespace
}  // namespace vesk
