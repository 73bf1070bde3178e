// get_video_info and cancel_video_info with the stand-in yt-dlp: argument
// lists, the ladder of cookie tries, anti-bot stops, image posts, partial
// successes, the time limit with its tree kill, cancelling, shared runs and
// the extraction cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "app/core/json_forms.h"
#include "app/info/online/video_info_record.h"
#include "app/sites/generic_title.h"
#include "app/sites/info_json_keys.h"
#include "app/tools/binaries.h"
#include "platform/process.h"
#include "tests/info/video_info_fixture.h"
#include "tests/support/processes.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Each run of the fake yt-dlp leaves a record in calls(), numbered from 0 in the order the runs
// started. The records add up over a whole test, so later checks use running totals: after a
// two-run request and a three-run request, the next run is call 5.
class LinkCommand : public test::VideoInfoWorld {
 protected:
  // at() throws when no such run was recorded, so a missing run fails the test instead of reading
  // past the end. Element 0 is the program path.
  Args argv_of(size_t call) const { return calls().at(call)["argv"].get<Args>(); }
  // The cookie options of a run: what stands between the fixed options and "--".
  Args cookie_options(size_t call) const {
    // A named copy is needed because the iterators below must belong to one vector that outlives
    // them. The search ends at "--", so the link after it cannot be taken for an option. With no
    // cookie option, begin equals end and the result is empty.
    Args argv = argv_of(call);
    auto end = std::find(argv.begin(), argv.end(), "--");
    // The prefix matches both "--cookies" and "--cookies-from-browser", so one helper serves file
    // cookies and browser cookies.
    auto begin = std::find_if(argv.begin(), end, [](const std::string& a) { return a.starts_with("--cookies"); });
    return Args(begin, end);
  }
  // Same request as get(), but what the command prints is kept in `printed`. GoogleTest allows one
  // stdout capture at a time, so calls to this must not overlap or be nested in another capture.
  Json get_capturing(const std::string& url, bool skip_cookies = false, const Json& item = nullptr,
                     const Json& cookies_txt = nullptr) {
    testing::internal::CaptureStdout();
    Json record = get(url, skip_cookies, item, cookies_txt);
    printed = testing::internal::GetCapturedStdout();
    return record;
  }
  // Output of the latest get_capturing call only. A plain get() leaves the older text in place.
  std::string printed;
};

TEST_F(LinkCommand, SingleAndPlaylistLinksGetTheirArgumentLists) {
  // This value and the generic title arguments are taken from the program itself, so the test pins
  // where they stand in the list, not what they hold.
  const std::string js_value = js_runtimes_value();
  // clang-format off
  const Args& fix = generic_title_args();
  // The two lists share their middle part. A single link adds --no-download and ends with
  // --no-playlist, while a playlist starts with --flat-playlist, which lists the entries without
  // extracting each one.
  const Args single_tail{"--dump-json", "--no-download", "--no-warnings", "--socket-timeout", "15", "--js-runtimes",
                         js_value, "--extractor-args", "youtube:player_client=default,visionos", fix[0], fix[1],
                         "--no-playlist"};
  // clang-format on
  // clang-format off
  const Args playlist_tail{"--flat-playlist", "--dump-json", "--no-warnings", "--socket-timeout", "15",
                           "--js-runtimes", js_value, "--extractor-args", "youtube:player_client=default,visionos",
                           fix[0], fix[1]};
  // clang-format on
  struct Case {
    const char* url;
    bool playlist;
  };
  // A link with both a video and a list counts as one video, and an empty "list=" does not make a
  // playlist. "/sets/" counts on SoundCloud but not on Vimeo, and the word "playlist" in a path is
  // found whatever its letter case.
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123", false},
      {"https://www.youtube.com/watch?list=PL123", true},
      {"https://www.youtube.com/watch?list=&v=dQw4w9WgXcQ", false},
      {"https://soundcloud.com/artist/sets/album", true},
      {"https://vimeo.com/sets/album", false},
      {"https://a.example/MyPlayList/clip", true},
  };
  // The case number doubles as the call number, which holds only while each link starts exactly
  // one run. A retry in one case would shift all the later comparisons.
  for (size_t i = 0; i < std::size(cases); ++i) {
    get(cases[i].url);
    Args expected{fake.string(), "--encoding", "utf-8"};
    const Args& tail = cases[i].playlist ? playlist_tail : single_tail;
    expected.insert(expected.end(), tail.begin(), tail.end());
    // "--" ends option parsing, so a link that begins with a dash is still read as a link.
    expected.insert(expected.end(), {"--", cases[i].url});
    EXPECT_EQ(argv_of(i), expected) << cases[i].url;
  }
}

TEST_F(LinkCommand, StaleSnapshotCookiesAreDroppedForTheSecondTry) {
  // One line of a Netscape cookie file: domain, subdomain flag, path, secure flag, expiry, name
  // and value, separated by tabs. An expiry of 0 marks a session cookie.
  const std::string jar = "www.youtube.com\tTRUE\t/\tTRUE\t0\tSID\tsecret-value\n";
  cookie_source("snapshot", jar);
  Json record = get_capturing("https://www.youtube.com/watch?v=stale123456");
  ASSERT_EQ(record["ok"], true) << record;
  // The request succeeded, but only after its cookies were dropped; this flag carries that news
  // alongside "ok".
  EXPECT_EQ(record["cookies_failed"], true);
  ASSERT_EQ(calls().size(), 2u);

  Args first = cookie_options(0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "--cookies");
  fs::path jar_path = first[1];
  // regex_match must match the whole name, so exactly 32 lowercase hex digits are required and
  // nothing may follow ".txt".
  EXPECT_TRUE(std::regex_match(jar_path.filename().string(), std::regex("temp_cookies_info_[0-9a-f]{32}\\.txt")))
      << jar_path;
  EXPECT_NE(jar_path.parent_path(), app_folders().base_dir);
  // The cookie text is checked through what the fake program read during its run, because the
  // temporary file is already deleted by now, as the next check shows.
  EXPECT_EQ(calls()[0]["cookies"], jar);
  EXPECT_FALSE(fs::exists(jar_path));
  EXPECT_TRUE(cookie_options(1).empty());
  // The YouTube link asked for an anonymous source with the session.
  EXPECT_EQ(asked_sources, (std::vector<Json>{{"https://www.youtube.com/watch?v=stale123456", nullptr, true, true}}));
  // The "3" in "Try 1/3" is the length of the full ladder, not the number of tries made: this
  // request ended after two.
  EXPECT_EQ(printed,
            "[DEBUG get_video_info] Try 1/3. Cookies in args: True. Auth Profile: False\n"
            "[Smart Fallback] get_video_info: Problem with cookies (locked, rotated, 403 or 429). Retrying without "
            "cookies...\n"
            "[DEBUG get_video_info] Try 2/3. Cookies in args: False. Auth Profile: False\n");
}

TEST_F(LinkCommand, AccessRefusalsTryTheLoginProfile) {
  fs::create_directories(app_folders().user_data_root / "AuthProfile");
  // yt-dlp reads the value of --cookies-from-browser as a browser name, a colon and a profile. The
  // profile lies one level below the AuthProfile folder created above.
  const std::string profile = "edge:" + (app_folders().user_data_root / "AuthProfile" / "EBWebView").string();

  // skip_cookies: try 1 without cookies, try 2 with the login profile.
  Json record = get_capturing("https://vimeo.com/private1", true);
  ASSERT_EQ(record["ok"], true) << record;
  // No cookies were sent on the first try, so none failed, although a second try was needed. The
  // full ladder further down sets the flag because its snapshot was dropped.
  EXPECT_EQ(record["cookies_failed"], false);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_TRUE(cookie_options(0).empty());
  EXPECT_EQ(cookie_options(1), (Args{"--cookies-from-browser", profile}));
  EXPECT_NE(printed.find("[Smart Fallback] get_video_info: Access denied. Retrying with Auth Profile...\n"
                         "[DEBUG get_video_info] Try 2/3. Cookies in args: True. Auth Profile: True\n"),
            std::string::npos)
      << printed;

  // The whole ladder: stale snapshot cookies, then none, then the login profile.
  cookie_source("snapshot", "vimeo.com\tTRUE\t/\tTRUE\t0\tsid\tx\n");
  Json third = get("https://vimeo.com/staleprivate");
  ASSERT_EQ(third["ok"], true) << third;
  EXPECT_EQ(third["cookies_failed"], true);
  // Two runs from the first request plus three from this one, so its tries are calls 2, 3 and 4.
  ASSERT_EQ(calls().size(), 5u);
  EXPECT_EQ(cookie_options(2).at(0), "--cookies");
  EXPECT_TRUE(cookie_options(3).empty());
  EXPECT_EQ(cookie_options(4), (Args{"--cookies-from-browser", profile}));

  // A browser's cookies refused with no login profile to try: one try only.
  fs::remove_all(app_folders().user_data_root / "AuthProfile");
  cookie_source("browser", nullptr, "firefox");
  info.neighbours.default_cookie_args = [] {
    return std::pair<Args, bool>{{"--cookies-from-browser", "firefox"}, false};
  };
  Json refused = get("https://vimeo.com/private2");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["looksLikeImageGallery"], false);
  EXPECT_EQ(refused["error"], "This is a private video. Sign in to view it");
  ASSERT_EQ(calls().size(), 6u);
  EXPECT_EQ(cookie_options(5), (Args{"--cookies-from-browser", "firefox"}));
}

TEST_F(LinkCommand, AntiBotAnswersStopAtOnce) {
  cookie_source("snapshot", "youtube.com\tTRUE\t/\tTRUE\t0\tSID\tx\n");
  Json blocked = get_capturing("https://www.youtube.com/watch?v=botcheck123");
  EXPECT_EQ(to_page_json(blocked),
            "{\"ok\": false, \"error\": \"Sign in to confirm you\\u2019re not a bot. Use --cookies-from-browser\", "
            "\"blocked\": \"bot_check\", \"title\": \"\", \"thumbnail\": \"\", \"thumbnails\": [], \"is_playlist\": "
            "false, \"platform\": \"youtube\", \"count\": 0, \"duration\": 0.0}");
  // A snapshot is set, so a retry without cookies was possible. The single run shows that the
  // block was recognised before the ladder moved on.
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_NE(printed.find("[Blocked] get_video_info: bot_check -- no retry\n"), std::string::npos);

  Json limited = get_capturing("https://www.instagram.com/p/ratelimit/");
  // Unlike the bot check, this answer has no "blocked" key, though it stops the ladder just the
  // same.
  EXPECT_EQ(to_page_json(limited),
            "{\"ok\": false, \"error\": \"HTTP Error 429: Too Many Requests\", \"title\": \"\", \"thumbnail\": \"\", "
            "\"thumbnails\": [], \"is_playlist\": false, \"platform\": \"instagram\", \"count\": 0, \"duration\": "
            "0.0}");
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_NE(printed.find("[Rate limit] get_video_info: Instagram HTTP 429 -- no retry\n"), std::string::npos);

  // Elsewhere a rate limit answered to cookies is a cookie problem.
  Json other = get_capturing("https://vimeo.com/ratelimit");
  EXPECT_EQ(other["ok"], false);
  EXPECT_FALSE(other.contains("blocked"));
  // Two earlier runs plus two here: the first with the snapshot, the second without cookies. The
  // same kind of answer on Instagram gave one run.
  EXPECT_EQ(calls().size(), 4u);
  EXPECT_TRUE(cookie_options(3).empty());
}

TEST_F(LinkCommand, FailedPostsAreFlaggedAsImagePosts) {
  int previews = 0;
  Json preview = Json{{"ok", true}, {"count", 3}, {"imageCount", 3}, {"videoCount", 0}};
  std::vector<std::string> log;
  // `preview` is captured by reference, so changing it later in the test changes the next answer.
  // The counter shows which requests asked for a media count at all.
  info.neighbours.gallery_post_preview = [&](const std::string&, const std::optional<std::string>&) {
    ++previews;
    return preview;
  };
  info.neighbours.append_log = [&](std::string_view line) { log.emplace_back(line); };

  // yt-dlp's own words show it: no count is made.
  Json images = get("https://x.com/someone/status/images1");
  EXPECT_EQ(images["error"], "No video could be found in this tweet");
  EXPECT_EQ(images["looksLikeImageGallery"], true);
  EXPECT_EQ(previews, 0);

  // A silent failure on a gallery site: gallery-dl counts the post's media.
  Json counted = get("https://www.instagram.com/p/silent/");
  EXPECT_EQ(counted["error"], "yt-dlp produced no output -- the process may have been killed or crashed silently.");
  EXPECT_EQ(counted["looksLikeImageGallery"], true);
  // Flags and missing values are written as True and None in this log line, so a probe without an
  // error ends in "error=None".
  EXPECT_EQ(log, (std::vector<std::string>{"[Image Preview] gallery-dl probe for https://www.instagram.com/p/silent/: "
                                           "ok=True imageCount=3 videoCount=0 error=None"}));
  // With three images and one video the post is no longer purely images, and the flag goes away.
  preview["videoCount"] = 1;
  EXPECT_EQ(get("https://www.instagram.com/p/silent2/")["looksLikeImageGallery"], false);
  // Not a gallery site: no count.
  EXPECT_EQ(get("https://vimeo.com/silent")["looksLikeImageGallery"], false);
  // Only the two Instagram posts were counted. The X post was settled by its error text, and Vimeo
  // is not probed.
  EXPECT_EQ(previews, 2);
}

TEST_F(LinkCommand, AnItemOfAPartlyFailedPostStillShows) {
  // The number is the item asked for. Item 2 is shown although another item of the same post
  // failed, while item 3 gets its own error rather than the data of a neighbour.
  Json second = get("https://www.instagram.com/p/multi/", false, 2);
  EXPECT_EQ(second["ok"], true);
  EXPECT_EQ(second["title"], "second item");
  Json third = get("https://www.instagram.com/p/multi/", false, 3);
  EXPECT_EQ(third["ok"], false);
  EXPECT_EQ(third["error"], "the third item failed");
}

TEST_F(LinkCommand, AHungTryIsKilledWithItsTreeAtTheLimit) {
  // Short enough for a quick test, yet long enough for the fake program to start its child. The
  // fraction also checks how the limit is written in messages.
  info.limits.run.limit = 1500ms;
  std::promise<pid_t> started;
  // get() blocks this thread until the kill, so a second thread has to read the process id while
  // the run is alive. It waits for exactly one descendant, because without a child there would be
  // no tree to kill.
  std::thread watcher([&] {
    for (int i = 0; i < 500; ++i) {
      auto procs = info.processes.snapshot();
      if (!procs.empty() && process::list_descendants(procs[0]->pid()).size() == 1) {
        started.set_value(procs[0]->pid());
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    // After 500 rounds of 10 ms the promise is given 0, so future.get() below returns and the test
    // fails on the check of the id instead of hanging.
    started.set_value(0);
  });
  auto future = started.get_future();
  testing::internal::CaptureStdout();
  Json record = get("https://vimeo.com/hang");
  std::string out = testing::internal::GetCapturedStdout();
  // The join must come before the first ASSERT, since that macro returns from the test and
  // destroying a joinable thread ends the whole program.
  watcher.join();
  pid_t pid = future.get();
  ASSERT_NE(pid, 0);
  EXPECT_EQ(record["error"], "yt-dlp timed out after 1.5s");
  EXPECT_EQ(record["looksLikeImageGallery"], false);
  EXPECT_NE(out.find("[get_video_info] Try 1 timed out after 1.5s -- killing process tree (PID " + std::to_string(pid) +
                     ")\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(info.processes.size(), 0u);
  // A timeout ends the request: no further step of the ladder is tried.
  EXPECT_EQ(calls().size(), 1u);
  // The "sleep" child died with the stand-in.
  EXPECT_TRUE(test::all_gone({pid}, 5s));
  // Whole seconds are written without a decimal part, as "30s", where 1500 ms gave "1.5s".
  EXPECT_EQ(info_run_limit_label(kInfoRunLimit), "30s");
}

TEST_F(LinkCommand, CancelEndsTheTryAndForgetsItsResult) {
  cookie_source("snapshot", "vimeo.com\tTRUE\t/\tTRUE\t0\tsid\tx\n");
  // std::launch::async is needed here. A deferred call would start only at pending.get(), and the
  // loop below would find no process.
  auto pending = std::async(std::launch::async, [&] { return get("https://vimeo.com/hang"); });
  // The stand-in and the child it starts.
  std::vector<pid_t> tree;
  // Waits up to five seconds for both processes. Cancelling before the child exists would leave
  // the tree kill untested.
  for (int i = 0; i < 500 && tree.size() < 2; ++i) {
    auto procs = info.processes.snapshot();
    if (!procs.empty()) tree = test::tree_pids(procs[0]->pid());
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(tree.size(), 2u);
  ASSERT_EQ(calls().size(), 1u);
  // "killed" counts runs, not processes: a tree of two gives 1.
  EXPECT_EQ(info.cancel_video_info(), (Json{{"ok", true}, {"killed", 1}}));
  Json record = pending.get();
  EXPECT_EQ(to_page_json(record),
            "{\"ok\": false, \"cancelled\": true, \"error\": \"Cancelled\", \"title\": \"\", \"thumbnail\": \"\", "
            "\"thumbnails\": [], \"is_playlist\": false, \"platform\": \"web\", \"count\": 0, \"duration\": 0.0}");
  EXPECT_TRUE(test::all_gone(tree, 5s));
  // Snapshot cookies were in use, so a retry without them would have been possible. A cancelled
  // try must not be mistaken for a cookie problem and start the next one.
  EXPECT_EQ(calls().size(), 1u);
  // The temporary cookie file is deleted on the cancel path as well.
  EXPECT_FALSE(fs::exists(cookie_options(0).at(1)));
  // A kept result would answer the next identical request with "Cancelled" instead of running
  // yt-dlp.
  EXPECT_EQ(runs.memo_size(), 0u);
  EXPECT_EQ(info.cancel_video_info(), (Json{{"ok", true}, {"killed", 0}}));
}

TEST_F(LinkCommand, IdenticalRequestsShareOneRunAndItsKeptResult) {
  const std::string jar = "vimeo.com\tTRUE\t/\tTRUE\t0\tsid\tsame\n";
  cookie_source("snapshot", jar);
  Json first, second;
  {
    // Set before the request threads start, restored after they ended.
    test::ScopedEnv slow("FAKE_YTDLP_SLOW", "1");
    // One run is expected whichever way the threads fall: the later request either joins the run
    // in progress or arrives after it and is given the kept result.
    auto a = std::async(std::launch::async, [&] { return get("https://vimeo.com/slow"); });
    auto b = std::async(std::launch::async, [&] { return get("https://vimeo.com/slow"); });
    first = a.get();
    second = b.get();
  }
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first, second);
  EXPECT_EQ(calls().size(), 1u);
  // Within the reuse window the same request starts no process at all.
  EXPECT_EQ(get("https://vimeo.com/slow"), first);
  EXPECT_EQ(calls().size(), 1u);
  // Other cookies are another request.
  cookie_source("snapshot", "vimeo.com\tTRUE\t/\tTRUE\t0\tsid\tother\n");
  get("https://vimeo.com/slow");
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(LinkCommand, ExtractionsAreKeptForTheDownload) {
  fs::path cache = app_folders().documents_dir / "cache" / "info_json";
  ASSERT_EQ(get("https://www.youtube.com/watch?v=dQw4w9WgXcQ")["ok"], true);
  // A YouTube extraction is stored under its video id, while other links use a key derived from
  // the URL, as the Vimeo case below shows.
  EXPECT_TRUE(fs::exists(cache / "dQw4w9WgXcQ.info.json"));

  ASSERT_EQ(get("https://vimeo.com/12345")["ok"], true);
  auto key = url_info_json_key("https://vimeo.com/12345");
  ASSERT_TRUE(key);
  EXPECT_TRUE(fs::exists(cache / (*key + ".info.json")));
  Json meta = Json::parse(test::read_file(cache / (*key + ".meta.json")));
  // No cookie source was set in this test, and the file beside the extraction records that as
  // "anon".
  EXPECT_EQ(meta["auth"], "anon");

  ASSERT_EQ(get("https://vimeo.com/showcase/playlist1")["ok"], true);
  // A playlist listing is not stored, even though the request itself succeeded.
  EXPECT_FALSE(fs::exists(cache / (*url_info_json_key("https://vimeo.com/showcase/playlist1") + ".info.json")));
}

TEST_F(LinkCommand, MissingYtdlpRunsNothing) {
  // The path is supplied by a function, so the test can swap the program between two requests on
  // the same object.
  info.ytdlp_path = [this] { return root / "nowhere" / "yt-dlp"; };
  EXPECT_EQ(get("https://vimeo.com/1"), Json::parse(R"({"ok": false, "error": "yt-dlp executable not found",
      "title": "", "thumbnail": "", "thumbnails": [], "is_playlist": false, "platform": "web", "count": 0,
      "duration": 0.0})"));
  // A yt-dlp that exists but cannot run: the failure's own text.
  test::write_file(root / "tools" / "broken-yt-dlp", "not a program");
  info.ytdlp_path = [this] { return root / "tools" / "broken-yt-dlp"; };
  Json broken = get("https://vimeo.com/1");
  EXPECT_EQ(broken["ok"], false);
  EXPECT_FALSE(broken["error"].get<std::string>().empty());
  // A start that fails must leave no entry in the registry, or a later cancel would deal with a
  // process that never ran.
  EXPECT_EQ(info.processes.size(), 0u);
}

}  // namespace
}  // namespace vesk
