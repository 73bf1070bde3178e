// start_video_info_batch with the stand-in yt-dlp: one process per run,
// results pushed as they come, the closing event, site blocks, cancelling,
// the run without cookies, the watchdog, failures to start and the matching
// of output lines to targets.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "app/info/online/video_info_batch.h"
#include "app/info/online/video_info_record.h"
#include "app/sites/generic_title.h"
#include "app/tools/binaries.h"
#include "tests/info/video_info_fixture.h"
#include "tests/support/processes.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

std::string yt(const std::string& id) { return "https://www.youtube.com/watch?v=" + id; }

class Batch : public test::VideoInfoWorld {
 protected:
  // Ids are Json and not text, because the page may send numbers or strings and gets them back
  // unchanged.
  Json targets(const std::vector<std::pair<Json, std::string>>& list) {
    Json out = Json::array();
    for (const auto& [id, url] : list) out.push_back(Json{{"id", id}, {"url", url}});
    return out;
  }
  // Starts the batch and waits for its closing event.
  Json run(const Json& list, bool skip_cookies = false) {
    Json started = info.start_video_info_batch("batch-1", list, skip_cookies);
    // Waits until one closing event is on record, so a test that runs a second batch must clear
    // the recording first, or this returns at once on the old event.
    EXPECT_TRUE(recording.wait_for_event("onVideoInfoBatchDone", 1, 60s));
    return started;
  }
  std::vector<Json> results() const { return recording.events("onVideoInfoResult"); }
  Json result_for(const Json& id) const {
    // An event holds the batch id, the target id and the record, in that order. The first match
    // wins, and a target without a result gives null, which fails a comparison instead of
    // throwing.
    for (const Json& event : results())
      if (event[1] == id) return event[2];
    return nullptr;
  }
  Json done() const {
    auto all = recording.events("onVideoInfoBatchDone");
    return all.empty() ? Json(nullptr) : all.back();
  }
  // The names of the react callbacks pushed, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, args] : recording.all_events()) names.push_back(name);
    return names;
  }
};

TEST(BatchRules, KeepsOnlyTargetsWithAnIdAndALink) {
  Json list = Json::parse(R"([{"id": 1, "url": "https://a/1"}, {"id": 0, "url": "https://a/2"},
      {"id": "", "url": "https://a/3"}, {"id": false, "url": "https://a/4"}, {"url": "https://a/5"},
      {"id": "x"}, {"id": "y", "url": ""}, "https://a/6", null, {"id": "z", "url": "https://a/7"},
      {"id": 1, "url": "https://a/8"}])");
  // Ids that are empty, 0 or false are dropped, as are entries without a link and entries that are
  // not objects. The repeated id 1 is kept here; duplicates are merged later, in the batch itself.
  auto kept = batch_targets_of(list);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].url, "https://a/1");
  EXPECT_EQ(kept[1].id, "z");
  // Equal ids give equal keys, which is how a later target can be recognised as a repeat.
  EXPECT_EQ(kept[2].key, kept[0].key);
  EXPECT_TRUE(batch_targets_of(nullptr).empty());
  EXPECT_TRUE(batch_targets_of(Json::object()).empty());
}

TEST(BatchRules, WatchdogGrowsWithTheLinks) {
  // The limit is the base plus a share for each link: 30 + 1 x 25 = 55 s, and 30 + 10 x 25 = 280
  // s.
  EXPECT_EQ(batch_watchdog_limit(1, 25s, 30s), 55s);
  EXPECT_EQ(batch_watchdog_limit(10, 25s, 30s), 280s);
}

TEST(BatchRules, ErrorLinesAreMatchedToTheirLink) {
  const std::vector<std::string> lines{
      "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable",
      "ERROR: Unsupported URL: https://a.example/page.html?x=1",
      "ERROR: Unsupported URL: https://a.example/other.html",
      "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found",
      "error: [youtube] aaaaaaaaaaa: lower-case lines do not count",
      "ERROR: [youtube] bbbbbbbbbbb:",
  };
  struct Case {
    std::string url;
    const char* error;
  };
  const Case cases[] = {
      {yt("dQw4w9WgXcQ"), "Video unavailable"},
      {"https://youtu.be/dQw4w9WgXcQ", "Video unavailable"},
      {"https://a.example/other.html", "Unsupported URL: https://a.example/other.html"},
      {"https://a.example/page.html?x=1", "Unsupported URL: https://a.example/page.html?x=1"},
      {"https://a.example/page.html",
       "yt-dlp produced no output -- the process may have been killed or crashed "
       "silently."},
      {yt("aaaaaaaaaaa"), "yt-dlp produced no output -- the process may have been killed or crashed silently."},
      {yt("bbbbbbbbbbb"), "no result"},
  };
  // The short youtu.be link is matched by its video id. The link page.html must not take the line
  // of page.html?x=1, nor the 404 line, which names no link. A line with nothing after the id
  // still counts as the link's own and gives "no result".
  for (const auto& c : cases) EXPECT_EQ(batch_target_error(lines, c.url), c.error) << c.url;
  EXPECT_TRUE(line_names_link("see 'https://a/b' there", "https://a/b"));
  EXPECT_FALSE(line_names_link("see https://a/bc there", "https://a/b"));
  EXPECT_FALSE(line_names_link("anything", ""));
}

// The generic extractor's error lines name no link: the links left without
// a line of their own take them in order, when the counts agree.
TEST(BatchRules, ErrorLinesThatNameNoLinkGoToTheLinksLeftInOrder) {
  const std::string missing = "https://a.example/missing.html", words = "some words";
  const std::string gone = "https://a.example/gone.html", unsupported = "https://a.example/u.html";
  const std::vector<std::string> lines{
      "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404>)",
      "ERROR: Unsupported URL: " + unsupported,
      "ERROR: [generic] None: 'some words' is not a valid URL. Set --default-search \"ytsearch\"",
  };
  // The second line names its link and the third quotes "some words", which leaves one line
  // without a link, the 404, for the one link left over.
  EXPECT_EQ(
      batch_target_errors(lines, {missing, unsupported, words}),
      (std::vector<std::string>{"Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404>)",
                                "Unsupported URL: " + unsupported,
                                "'some words' is not a valid URL. Set --default-search \"ytsearch\""}));
  // One line more or less than the links without one: nothing is guessed.
  const std::string no_output = "yt-dlp produced no output -- the process may have been killed or crashed silently.";
  // Now two links, missing and gone, are left for the single 404 line, so neither gets it. The two
  // links named in a line keep their own errors.
  EXPECT_EQ(
      batch_target_errors(lines, {missing, unsupported, words, gone}),
      (std::vector<std::string>{no_output, "Unsupported URL: " + unsupported,
                                "'some words' is not a valid URL. Set --default-search \"ytsearch\"", no_output}));
  EXPECT_EQ(batch_target_errors(lines, {missing}), (std::vector<std::string>{no_output}));
  EXPECT_EQ(batch_target_errors({}, {}), (std::vector<std::string>{}));
}

TEST(BatchRules, CookieProblemsOfTheFirstRun) {
  EXPECT_TRUE(is_batch_cookie_problem({"x", "WARNING: The provided YouTube account cookies are no longer valid"}));
  EXPECT_TRUE(is_batch_cookie_problem({"ERROR: Could not copy Chrome", "cookie database"}));
  EXPECT_TRUE(is_batch_cookie_problem({"WARNING: [youtube] n challenge solving failed"}));
  // A plain 403 may have other causes, so it does not count as a cookie problem.
  EXPECT_FALSE(is_batch_cookie_problem({"ERROR: HTTP Error 403: Forbidden"}));
  EXPECT_FALSE(is_batch_cookie_problem({}));
}

TEST_F(Batch, AnEmptyBatchEndsAtOnce) {
  // One id is 0 and the other target has no link, so nothing is left to run. The closing event
  // must come all the same, or the page would wait for ever.
  Json list = Json::parse(R"([{"id": 0, "url": "https://a/1"}, {"id": 2}])");
  EXPECT_EQ(info.start_video_info_batch(7, list, false), (Json{{"ok", true}, {"count", 0}}));
  // Pushed before the command returned.
  EXPECT_EQ(recording.events("onVideoInfoBatchDone"),
            (std::vector<Json>{{7, {{"blocked", nullptr}, {"cancelled", false}}}}));
  EXPECT_EQ(info.start_video_info_batch("b", nullptr, false)["count"], 0);
  // Neither empty batch may start a process.
  EXPECT_TRUE(calls().empty());
}

TEST_F(Batch, TenLinksInOneRunWithResultsAsTheyCome) {
  // The pause between links keeps the process alive well after its first line, so the check on
  // running_at_first can tell pushed results from results held until the exit.
  test::ScopedEnv gap("FAKE_YTDLP_GAP", "0.15");
  std::vector<std::pair<Json, std::string>> list;
  for (int i = 1; i <= 10; ++i)
    list.emplace_back(i, i == 6 ? "https://a.example/unsupported.html" : "https://a.example/clip" + std::to_string(i));
  // The process is still running when the first result reaches the page.
  std::atomic<long> running_at_first{-1};
  // Only the first result sets the value; -1 means that none has been seen yet.
  recording.on_script = [&](const std::string& script) {
    if (script.find("onVideoInfoResult") != std::string::npos && running_at_first < 0)
      running_at_first = static_cast<long>(info.processes.size());
  };
  EXPECT_EQ(run(targets(list)), (Json{{"ok", true}, {"count", 10}}));
  // One process was still registered, so the first result was pushed before the run ended.
  EXPECT_EQ(running_at_first, 1);

  ASSERT_EQ(calls().size(), 1u);
  Args argv = calls()[0]["argv"].get<Args>();
  // clang-format off
  Args head{fake.string(), "--encoding", "utf-8", "--dump-json", "--no-download", "--no-warnings",
            "--socket-timeout", "15", "--js-runtimes", js_runtimes_value(), "--extractor-args",
            "youtube:player_client=default,visionos", generic_title_args()[0], generic_title_args()[1],
            "--no-playlist", "--no-abort-on-error", "--"};
  // clang-format on
  ASSERT_EQ(argv.size(), head.size() + 10);
  // The head is compared argument by argument, order included. It ends with "--", so a link that
  // starts with a hyphen cannot be read as an option.
  EXPECT_EQ(Args(argv.begin(), argv.begin() + head.size()), head);
  EXPECT_EQ(argv.back(), "https://a.example/clip10");

  auto events = results();
  ASSERT_EQ(events.size(), 10u);
  std::vector<Json> order;
  for (const Json& event : events) order.push_back(event[1]);
  // Resolved links in yt-dlp's order, the failed one settled at the end.
  EXPECT_EQ(order, (std::vector<Json>{1, 2, 3, 4, 5, 7, 8, 9, 10, 6}));
  for (const Json& event : events) EXPECT_EQ(event[0], "batch-1");
  Json first = result_for(1);
  EXPECT_EQ(first["title"], "Title of clip1");
  EXPECT_EQ(first["specs"], (Json{"H.264", "720p", "30fps", "AAC"}));
  EXPECT_EQ(first["cookies_failed"], false);
  // A failed link has no JSON line, only an error line, which is matched to it once the run is
  // over.
  EXPECT_EQ(result_for(6), video_info_failure("Unsupported URL: https://a.example/unsupported.html"));
  EXPECT_EQ(event_names().back(), "onVideoInfoBatchDone");
  EXPECT_EQ(done(), (Json{"batch-1", {{"blocked", nullptr}, {"cancelled", false}}}));
  EXPECT_EQ(info.processes.size(), 0u);
}

TEST_F(Batch, SameIdsAnswerOnceAndSameLinksAnswerInTurn) {
  // Four targets are counted but only three answer, since "a" comes twice. The two targets with
  // the same link are separate and each needs a result.
  Json started = run(targets({{"a", "https://a.example/one"},
                              {"b", "https://a.example/same"},
                              {"c", "https://a.example/same"},
                              {"a", "https://a.example/two"}}));
  EXPECT_EQ(started["count"], 4);
  auto events = results();
  ASSERT_EQ(events.size(), 3u);
  // "a" keeps its first place with the later target's link.
  EXPECT_EQ(calls()[0]["argv"].back(), "https://a.example/two");
  EXPECT_EQ(result_for("a")["title"], "Title of two");
  EXPECT_EQ(result_for("b")["ok"], true);
  EXPECT_EQ(result_for("c")["ok"], true);
  // The line of the first "a" link matches no pending target any more.
  EXPECT_EQ(events[0][1], "b");
  EXPECT_EQ(events[1][1], "c");
  EXPECT_EQ(events[2][1], "a");
}

TEST_F(Batch, LinesAreMatchedByVideoIdWhenTheLinkDiffers) {
  // The first line carries another form of the link, and the video id in it makes the match. The
  // second target has no such id to fall back on, so it stays open until the end and is settled as
  // a run without output.
  run(targets({{1, "https://youtu.be/shortformAB"}, {2, "https://a.example/shortform"}}));
  EXPECT_EQ(result_for(1)["ok"], true);
  EXPECT_EQ(result_for(1)["platform"], "youtube");
  EXPECT_EQ(result_for(2),
            video_info_failure("yt-dlp produced no output -- the process may have been killed or crashed silently."));
}

TEST_F(Batch, ASiteBlockKillsTheRunAndEndsTheBatch) {
  // The block comes at the middle link, which shows both sides: the result before it is kept, and
  // the link after it gets the same blocked record without being tried.
  run(targets({{1, yt("okAAAAAAAAA")}, {2, yt("botcheckAAA")}, {3, yt("okBBBBBBBBB")}}));
  EXPECT_EQ(result_for(1)["ok"], true);
  Json blocked = video_info_failure("YouTube is blocking requests");
  blocked["blocked"] = "bot_check";
  EXPECT_EQ(result_for(2), blocked);
  EXPECT_EQ(result_for(3), blocked);
  EXPECT_EQ(done()[1], (Json{{"blocked", "bot_check"}, {"cancelled", false}}));
  // A block ends the batch, so no second run follows.
  EXPECT_EQ(calls().size(), 1u);
  // Killed at once: its later links never ran.
  EXPECT_TRUE(test::all_gone({calls()[0]["pid"].get<pid_t>()}, 5s));
}

TEST_F(Batch, CancelAfterSomeResultsSettlesTheRest) {
  // At 0.3 s a link, ten links take about 3 s, which leaves time to cancel after the fourth
  // result.
  test::ScopedEnv gap("FAKE_YTDLP_GAP", "0.3");
  std::vector<std::pair<Json, std::string>> list;
  for (int i = 1; i <= 10; ++i) list.emplace_back(i, "https://a.example/clip" + std::to_string(i));
  info.start_video_info_batch("b", targets(list), false);
  ASSERT_TRUE(recording.wait_for_event("onVideoInfoResult", 4, 30s));
  // One process serves the whole batch, so one is killed however many links are open.
  EXPECT_EQ(info.cancel_video_info(), (Json{{"ok", true}, {"killed", 1}}));
  ASSERT_TRUE(recording.wait_for_event("onVideoInfoBatchDone", 1, 30s));
  auto events = results();
  ASSERT_EQ(events.size(), 10u);
  size_t cancelled = 0;
  for (const Json& event : events) {
    if (event[2]["ok"] == true) continue;
    Json expected = video_info_failure("Cancelled");
    expected["cancelled"] = true;
    EXPECT_EQ(event[2], expected);
    ++cancelled;
  }
  // Four results are in when the wait ends, and a fifth may arrive before the cancel takes hold:
  // 10 - 4 = 6 or 10 - 5 = 5 are left.
  EXPECT_GE(cancelled, 5u);
  EXPECT_LE(cancelled, 6u);
  EXPECT_EQ(done()[1], (Json{{"blocked", nullptr}, {"cancelled", true}}));
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Batch, FailedCookiesGetOneRunWithoutThemForTheRest) {
  // With a cookie source in place the first run uses cookies; its cookie trouble leaves the second
  // and third links open for another run.
  cookie_source("snapshot", "youtube.com\tTRUE\t/\tTRUE\t0\tSID\tx\n");
  run(targets({{1, yt("staleAAAAAA")}, {2, yt("nocookiesAA")}, {3, yt("cookiewarnA")}}));
  ASSERT_EQ(calls().size(), 2u);
  Args first = calls()[0]["argv"].get<Args>();
  ASSERT_NE(std::find(first.begin(), first.end(), "--cookies"), first.end());
  EXPECT_TRUE(fs::path(*(std::find(first.begin(), first.end(), "--cookies") + 1))
                  .filename()
                  .string()
                  .starts_with("temp_cookies_batch_"));
  Args second = calls()[1]["argv"].get<Args>();
  EXPECT_EQ(std::find(second.begin(), second.end(), "--cookies"), second.end());
  // Only the open links are run again. The first was settled with cookies and must not be fetched
  // or answered twice.
  EXPECT_EQ(Args(std::find(second.begin(), second.end(), "--") + 1, second.end()),
            (Args{yt("nocookiesAA"), yt("cookiewarnA")}));
  EXPECT_EQ(result_for(1)["cookies_failed"], false);
  // The flag marks a result that needed the run without cookies, so it differs between targets of
  // the same batch.
  EXPECT_EQ(result_for(2)["cookies_failed"], true);
  // Settled from the second run's own error line.
  EXPECT_EQ(result_for(3)["error"], "Requested format is not available");
  EXPECT_EQ(asked_sources.front(), (Json{yt("staleAAAAAA"), nullptr, true, true}));

  // skip_cookies: one run, without cookies.
  recording.clear();
  run(targets({{1, yt("cookiewarnB")}, {2, yt("okCCCCCCCCC")}}), true);
  // calls() was not cleared with the recording, so the single new run is the third call, at index
  // 2.
  ASSERT_EQ(calls().size(), 3u);
  Args only = calls()[2]["argv"].get<Args>();
  EXPECT_EQ(std::find(only.begin(), only.end(), "--cookies"), only.end());
  EXPECT_EQ(result_for(2)["ok"], true);
}

TEST_F(Batch, TheWatchdogEndsARunThatHangs) {
  // Two links make the limit 2 x 300 + 300 = 900 ms: the first link has to answer within it, and
  // the second never does.
  info.limits.watchdog_per_link = 300ms;
  info.limits.watchdog_base = 300ms;
  run(targets({{1, "https://a.example/clip1"}, {2, "https://a.example/hang"}}));
  EXPECT_EQ(result_for(1)["ok"], true);
  // A run stopped by the watchdog looks like one that died in silence: the target gets the usual
  // text, and the batch is not marked as cancelled.
  EXPECT_EQ(result_for(2)["error"],
            "yt-dlp produced no output -- the process may have been killed or crashed silently.");
  EXPECT_EQ(done()[1], (Json{{"blocked", nullptr}, {"cancelled", false}}));
  EXPECT_TRUE(test::all_gone({calls()[0]["pid"].get<pid_t>()}, 5s));
}

TEST_F(Batch, AProcessLeftHoldingThePipesDoesNotHoldTheBatch) {
  fs::path escaped = root / "escaped.pid";
  test::ScopedEnv where("FAKE_YTDLP_ESCAPED", escaped.string());
  // Time enough for the stand-in to start and leave its process behind on a
  // loaded machine, well short of the 30 s that process holds the pipes.
  info.limits.watchdog_per_link = 2s;
  info.limits.watchdog_base = 1s;
  // Killing yt-dlp does not close pipes that another process still holds, so the reading after the
  // kill needs limits of its own. With one link the watchdog acts at 3 s, and these two waits add
  // little to it.
  info.limits.run.drain_after_kill = 300ms;
  info.limits.reader_wait = 300ms;
  info.start_video_info_batch("b", targets({{1, "https://a.example/escape"}}), false);
  // 20 s is less than the 30 s for which the pipes stay held, so a batch that waited for them to
  // close would fail here.
  bool ended = recording.wait_for_event("onVideoInfoBatchDone", 1, 20s);
  std::string left = fs::exists(escaped) ? test::read_file(escaped) : "";
  // Done before the assertions, since a failed ASSERT leaves the test at once and the process
  // would stay behind. The check for empty text also keeps stoi from throwing.
  if (!left.empty()) ::kill(std::stoi(left), SIGKILL);
  ASSERT_FALSE(left.empty()) << "the stand-in was stopped before it left a process holding its pipes";
  ASSERT_TRUE(ended);
  EXPECT_EQ(result_for(1)["ok"], false);
}

TEST_F(Batch, AYtdlpThatCannotStartAnswersEveryTarget) {
  // A temporary folder of its own, so that the check at the end can ask for it to be empty.
  test::TempDir tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // Without a cookie source no cookie file would be written, and the check for leftovers would
  // prove nothing.
  cookie_source("snapshot", "a.example\tTRUE\t/\tTRUE\t0\tsid\tx\n");
  info.ytdlp_path = [this] { return root / "tools" / "missing-yt-dlp"; };
  run(targets({{1, "https://a.example/1"}, {2, "https://a.example/2"}}));
  auto events = results();
  ASSERT_EQ(events.size(), 2u);
  // A failed start still gives one result for each target, in the order of the list and with the
  // same record, before the closing event.
  EXPECT_EQ(events[0][1], 1);
  EXPECT_EQ(events[0][2]["ok"], false);
  EXPECT_FALSE(events[0][2]["error"].get<std::string>().empty());
  EXPECT_EQ(events[1][2], events[0][2]);
  EXPECT_EQ(done()[1], (Json{{"blocked", nullptr}, {"cancelled", false}}));
  // The cookie file written for the run is gone with it.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace vesk
