// Link information through the page's command table with the installed
// yt-dlp on a loopback video site, and the download that follows: it reads
// the extraction kept by the lookup (--load-info-json) instead of asking
// the site again.
#include <gtest/gtest.h>

#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/tools/ytdlp_features.h"
#include "tests/support/recording_page.h"
#include "tests/support/scoped_env.h"
#include "tests/support/video_site.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BackendVideoInfoE2E : public testing::Test {
 protected:
  void SetUp() override {
    auto ytdlp = process::which("yt-dlp");
    if (!ytdlp) GTEST_SKIP() << "no yt-dlp on PATH";
    forget_detected_browser();
    forget_ytdlp_features();
    backend.page.attach(&page);
    backend.video_info.ytdlp_path = [path = *ytdlp] { return path; };
    site = std::make_unique<test::VideoSite>(folders.tmp / "site");
  }
  void TearDown() override { backend.page.attach(nullptr); }
  Json call(const std::string& name, Json args) { return dispatch_command(backend, name, std::move(args)); }

  test::ToolFolders folders;
  test::PrivateUserEnv user{folders.tmp.path()};
  test::ScopedEnv ytdlp_bin{"VESK_YTDLP_BIN", "/usr/bin/yt-dlp"};
  test::RecordingPage page;
  Backend backend;
  std::unique_ptr<test::VideoSite> site;
};

TEST_F(BackendVideoInfoE2E, TheDownloadReusesTheLookedUpExtraction) {
  site->add_page("watch", "Loopback clip");
  const std::string url = site->url("watch");
  Json info = call("get_video_info", Json::array({url}));
  ASSERT_EQ(info["ok"], true) << info;
  EXPECT_EQ(info["title"], "Loopback clip");
  EXPECT_EQ(site->requests("watch"), 1);

  fs::path out = folders.tmp / "Videos";
  EXPECT_EQ(call("start_download",
                 Json::array({"yt-dlp -o \"" + (out / "%(title)s.%(ext)s").string() + "\" \"" + url + "\""})),
            (Json{{"ok", true}}));
  ASSERT_TRUE(page.wait_for_event("onComplete", 1, 120s));
  ASSERT_TRUE(backend.jobs.wait_worker_done(60s));
  EXPECT_EQ(page.events("onComplete").back()[0], true);
  std::string line = call("get_last_run_commands", Json::array())["commands"][0].get<std::string>();
  EXPECT_NE(line.find("--load-info-json"), std::string::npos) << line;
  EXPECT_TRUE(fs::exists(out / "Loopback clip.mp4"));
  // The page itself was read once, by the lookup.
  EXPECT_EQ(site->requests("watch"), 1);

  // The other commands answer through the table too.
  EXPECT_EQ(call("cancel_video_info", Json::array()), (Json{{"ok", true}, {"killed", 0}}));
  EXPECT_EQ(call("fetch_remote_thumbnail", Json::array({"ftp://x/y.png", url})),
            (Json{{"ok", false}, {"error", "not an http(s) URL"}}));
  EXPECT_EQ(call("start_video_info_batch", Json::array({"b", Json::array()})), (Json{{"ok", true}, {"count", 0}}));
  EXPECT_EQ(page.events("onVideoInfoBatchDone").back(), (Json{"b", {{"blocked", nullptr}, {"cancelled", false}}}));
}

}  // namespace
}  // namespace vesk
