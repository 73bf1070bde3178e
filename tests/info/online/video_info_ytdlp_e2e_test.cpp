// Link information with the installed yt-dlp against a loopback video site:
// the generic extractor reads a generated clip's page and manifest. A thin
// wrapper in front of yt-dlp counts its runs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "app/info/online/video_info_record.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_reuse.h"
#include "tests/info/video_info_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/video_site.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generated pages are served by a local site and looked up through info, which starts a shell
// wrapper in place of its usual program. The wrapper logs each run that has links and then execs
// the installed yt-dlp, so a test can compare the number of runs with the number of page requests.
// SetUp must write the wrapper, redirect info.ytdlp_path and create the site before a test adds
// pages. Single lookups return their record from get, while batches report through events on the
// recording page, so batch tests wait for those first.
class RealYtdlp : public test::VideoInfoWorld {
 protected:
  void SetUp() override {
    auto real = process::which("yt-dlp");
    if (!real) GTEST_SKIP() << "no yt-dlp on PATH";
    fs::create_directories(wrapper.parent_path());
    // Runs with links are counted; the option probe goes straight through.
    test::write_file(wrapper, "#!/bin/sh\ncase \" $* \" in *\" -- \"*) echo \"$$ $*\" >> \"" + runs_log.string() +
                                  "\";; esac\nexec " + real->string() + " \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    info.ytdlp_path = [this] { return wrapper; };
    site = std::make_unique<test::VideoSite>(root / "site");
  }
  // A log that does not exist yet fails to open and counts as 0 runs.
  size_t runs() const {
    std::ifstream in(runs_log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Ids run from 1 to count, and the page whose number equals broken gets no clip. Numbering
  // starts at 1, so a broken of 0 matches none: targets(6, 0) gives six good links.
  Json targets(int count, int broken) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
      std::string name = "page" + std::to_string(i);
      if (i == broken) site->add_empty_page(name);
      else site->add_page(name, "Loopback clip " + std::to_string(i));
      list.push_back(Json{{"id", i}, {"url", site->url(name)}});
    }
    return list;
  }

  fs::path wrapper = root / "real" / "yt-dlp";
  fs::path runs_log = root / "runs.log";
  std::unique_ptr<test::VideoSite> site;
};

TEST_F(RealYtdlp, APastedLinkGivesItsRecordAndIsKeptForTheDownload) {
  site->add_page("watch", "Loopback clip", "https://127.0.0.1:9/thumb.jpg");
  const std::string url = site->url("watch");
  Json record = get(url);
  ASSERT_EQ(record["ok"], true) << record;
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, video_info_success_keys());
  EXPECT_EQ(record["title"], "Loopback clip");
  EXPECT_EQ(record["thumbnail"], "https://127.0.0.1:9/thumb.jpg");
  EXPECT_EQ(record["duration"], 2.0);
  EXPECT_EQ(record["platform"], "web");
  EXPECT_EQ(record["width"], 1280);
  EXPECT_EQ(record["height"], 720);
  EXPECT_EQ(record["fps"], 25.0);
  // This must stop the test on a short list, because the next check copies four entries by
  // iterator and would run past the end.
  ASSERT_GE(record["specs"].size(), 5u) << record["specs"];
  EXPECT_EQ(Json(std::vector<Json>(record["specs"].begin(), record["specs"].begin() + 4)),
            (Json{"H.264", "720p", "25fps", "AAC"}));
  EXPECT_EQ(record["specs"].back(), "44kHz");
  EXPECT_TRUE(record["vcodec"].get<std::string>().starts_with("avc1."));
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(site->requests("watch"), 1);

  // Asked again within the reuse window: the kept result, no yt-dlp, no request.
  EXPECT_EQ(get(url), record);
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(site->requests("watch"), 1);

  // The extraction waits in the cache for the download ("--load-info-json").
  auto key = url_info_json_key(url);
  ASSERT_TRUE(key);
  auto reused = reusable_info_json(*key, "anon");
  ASSERT_TRUE(reused);
  EXPECT_EQ(Json::parse(test::read_file(*reused))["title"], "Loopback clip");
}

TEST_F(RealYtdlp, ASignedInLookupLeavesItsCookieNowhereOnDisk) {
  site->add_page("watch", "Loopback clip");
  const std::string secret = "SECRET-4711-cookie";
  std::string jar = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsessionid\t" + secret + "\n";
  cookie_source("snapshot", jar);
  Json record = get(site->url("watch") + "?ck=1", false, nullptr, jar);
  ASSERT_EQ(record["ok"], true) << record;

  // yt-dlp puts the Cookie header into the record it prints; the cache keeps
  // the record without it, owner-only.
  fs::path cache = root / "data" / "cache" / "info_json";
  ASSERT_TRUE(fs::is_directory(cache));
  // Masking with perms::all leaves the nine read, write and execute bits, so set-id or sticky bits
  // do not disturb the comparison.
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
  int cached = 0;
  // The walk covers the whole temporary root, including the wrapper's log of arguments, so a
  // cookie passed on the command line would be found too.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string text = test::read_file(entry.path());
    EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    if (entry.path().parent_path() == cache) {
      ++cached;
      EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << entry.path();
    }
  }
  // Without this count the permission checks in the loop could pass by never meeting a cached
  // file.
  EXPECT_GE(cached, 2) << "the record and its meta file";
}

TEST_F(RealYtdlp, ABatchOfTenLinksRunsOnceAndAnswersEachLink) {
  // Holds -1 until the first result script arrives, which stores the number of live processes;
  // later scripts see a value of 0 or more and leave it. The expected 1 shows that results are
  // delivered while yt-dlp is still running.
  std::atomic<long> running_at_first{-1};
  recording.on_script = [&](const std::string& script) {
    if (script.find("onVideoInfoResult") != std::string::npos && running_at_first < 0)
      running_at_first = static_cast<long>(info.processes.size());
  };
  Json list = targets(10, 7);
  EXPECT_EQ(info.start_video_info_batch("real", list, false), (Json{{"ok", true}, {"count", 10}}));
  ASSERT_TRUE(recording.wait_for_event("onVideoInfoBatchDone", 1, 120s));
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(running_at_first, 1);

  auto events = recording.events("onVideoInfoResult");
  ASSERT_EQ(events.size(), 10u);
  for (const Json& event : events) {
    int id = event[1].get<int>();
    if (id == 7) {
      EXPECT_EQ(event[2], video_info_failure("Unsupported URL: " + site->url("page7")));
    } else {
      EXPECT_EQ(event[2]["ok"], true) << event;
      EXPECT_EQ(event[2]["title"], "Loopback clip " + std::to_string(id));
    }
  }
  // The link without a clip is answered after the nine good ones, although it stands seventh in
  // the list.
  EXPECT_EQ(events.back()[1], 7);
  EXPECT_EQ(recording.all_events().back().first, "onVideoInfoBatchDone");
  EXPECT_EQ(recording.events("onVideoInfoBatchDone").back(),
            (Json{"real", {{"blocked", nullptr}, {"cancelled", false}}}));
}

TEST_F(RealYtdlp, CancelDuringABatchKillsItsTree) {
  // Slow answers keep some of the six links open when the first result arrives, so the cancel has
  // work to stop.
  site->set_delay(700ms);
  info.start_video_info_batch("slow", targets(6, 0), false);
  ASSERT_TRUE(recording.wait_for_event("onVideoInfoResult", 1, 60s));
  auto procs = info.processes.snapshot();
  ASSERT_EQ(procs.size(), 1u);
  // The pids are collected before the cancel, since children of a dead process can no longer be
  // found through it.
  std::vector<pid_t> tree = test::tree_pids(procs[0]->pid());
  EXPECT_EQ(info.cancel_video_info(), (Json{{"ok", true}, {"killed", 1}}));
  ASSERT_TRUE(recording.wait_for_event("onVideoInfoBatchDone", 1, 30s));
  EXPECT_TRUE(test::all_gone(tree, 5s));
  auto events = recording.events("onVideoInfoResult");
  // Links still open at the cancel get an event as well, so all six are answered: the first with
  // its record, the last as cancelled.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0][2]["ok"], true);
  EXPECT_EQ(events.back()[2]["cancelled"], true);
  EXPECT_EQ(recording.events("onVideoInfoBatchDone").back()[1], (Json{{"blocked", nullptr}, {"cancelled", true}}));
}

}  // namespace
}  // namespace vesk
