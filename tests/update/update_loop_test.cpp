/*
 * Checks three layers of automatic updating: check_for_updates, which runs the tool steps and
 * merges their answers; the two auto_check functions, which decide from plain inputs whether a
 * check is due; and auto_update_loop, which turns the answers into pauses. Time, tool results and
 * sleeping are all supplied by the test, so nothing waits and the limits can be hit to the second.
 */
#include "app/update/update_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/update/tool_update_checks.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Checks = std::vector<std::pair<std::string, std::optional<LocalDateTime>>>;

class ToolChecks : public test::UserDataTest {
 protected:
  ToolUpdateHooks hooks(Json ytdlp, Json gallery) {
    ToolUpdateHooks h;
    h.busy = [this] { return busy; };
    h.steps = {{"yt-dlp",
                [this, ytdlp] {
                  ran.push_back("yt-dlp");
                  return ytdlp;
                }},
               {"gallery-dl", [this, gallery] {
                  ran.push_back("gallery-dl");
                  return gallery;
                }}};
    // Read through the fixture at call time, so a test can change checks or busy after the hooks
    // are made.
    h.last_checks = [this] { return checks; };
    return h;
  }
  std::atomic<bool> in_progress{false};
  bool busy = false;
  std::vector<std::string> ran;
  LocalDateTime ten = std::chrono::local_days{std::chrono::year{2026} / 3 / 14} + 10h;
  Checks checks{{"yt-dlp", ten}, {"gallery-dl", ten - 1h}};
};

TEST_F(ToolChecks, MergesTheStepsAndRefusesWhileBusy) {
  Json ok_same{{"ok", true}, {"updated", false}, {"version", "1"}};
  Json ok_new{{"ok", true}, {"updated", true}, {"version", "2026.03.13"}};
  Json failed{{"ok", false}, {"error", "no network"}};
  // The merged last_check is the older of the two times: 09:00 from gallery-dl and not 10:00 from
  // yt-dlp.
  EXPECT_EQ(check_for_updates(in_progress, hooks(ok_same, ok_same), {}),
            (Json{{"ok", true}, {"updated", false}, {"last_check", "2026-03-14T09:00:00"}}));
  EXPECT_EQ(ran, (std::vector<std::string>{"yt-dlp", "gallery-dl"}));

  Json mixed = check_for_updates(in_progress, hooks(ok_new, failed), {});
  // One failed step makes the whole result not ok, but the other step's update is still reported.
  // The error is prefixed with the name of the tool it came from.
  EXPECT_EQ(mixed, (Json{{"ok", false},
                         {"updated", true},
                         {"last_check", "2026-03-14T09:00:00"},
                         {"error", "gallery-dl: no network"}}));
  EXPECT_NE(log().find("updates: yt-dlp updated to 2026.03.13"), std::string::npos);
  EXPECT_NE(log().find("updates: check failed: gallery-dl: no network"), std::string::npos);

  ran.clear();
  EXPECT_EQ(check_for_updates(in_progress, hooks(ok_same, ok_same), {"gallery-dl"})["ok"], true);
  EXPECT_EQ(ran, std::vector<std::string>{"gallery-dl"});
  // A name without a step is answered with an error in the result; no exception reaches the
  // caller.
  EXPECT_EQ(check_for_updates(in_progress, hooks(ok_same, ok_same), {"ffmpeg"})["error"], "ffmpeg: 'ffmpeg'");

  Json refused{{"ok", false}, {"busy", true}, {"error", "A job is running"}};
  busy = true;
  EXPECT_EQ(check_for_updates(in_progress, hooks(ok_same, ok_same), {}), refused);
  busy = false;
  in_progress = true;
  EXPECT_EQ(check_for_updates(in_progress, hooks(ok_same, ok_same), {}), refused);
  // A refused call must leave the flag alone, because it belongs to the check that set it. The
  // calls before this one show that a check that does run clears it again.
  EXPECT_TRUE(in_progress);

  checks[1].second.reset();
  // If one tool has no recorded check, there is no common time to report, even though the other
  // has one.
  EXPECT_EQ(tool_update_status(checks), (Json{{"ok", true}, {"last_check", nullptr}}));
}

TEST_F(ToolChecks, AppPassAndToolsPassDecideFromWhatTheyRead) {
  auto run = [] { return std::string("uptodate"); };
  // The last check is at 1000 and the limit is 21600 seconds, six hours: one second less is
  // "recent", and the exact limit already runs.
  AppPassInputs app{true, false, true, 1000.0, 1000.0 + 21599};
  EXPECT_EQ(auto_check_app_update(app, run), "recent");
  app.now = 1000.0 + 21600;
  EXPECT_EQ(auto_check_app_update(app, run), "uptodate");
  // Now lies 60 seconds before the last check. A negative age counts as due, or a clock set back
  // would hold up checks until it caught up.
  app.now = 940;  // clock set back
  EXPECT_EQ(auto_check_app_update(app, run), "uptodate");
  // Each entry flips one of the three switches. No last check is given, so "recent" cannot be the
  // answer.
  for (AppPassInputs off :
       {AppPassInputs{false, false, true, std::nullopt, 0}, AppPassInputs{true, true, true, std::nullopt, 0},
        AppPassInputs{true, false, false, std::nullopt, 0}})
    EXPECT_EQ(auto_check_app_update(off, run), "disabled");

  std::vector<std::string> due;
  auto check = [&](const std::vector<std::string>& tools) {
    due = tools;
    return Json{{"ok", true}, {"updated", false}};
  };
  ToolPassInputs tools{false, false, {{"yt-dlp", ten - 23h}, {"gallery-dl", ten - 23h}}, ten};
  EXPECT_EQ(auto_check_tool_updates(tools, check), "recent");
  // Only the tools that are due are passed on: one never checked is, one checked an hour ago is
  // not.
  tools.last_checks = {{"yt-dlp", std::nullopt}, {"gallery-dl", ten - 1h}};
  EXPECT_EQ(auto_check_tool_updates(tools, check), "checked");
  EXPECT_EQ(due, std::vector<std::string>{"yt-dlp"});
  // Exactly 24 hours counts as due, and so does a time one hour in the future.
  tools.last_checks = {{"yt-dlp", ten - 24h}, {"gallery-dl", ten + 1h}};
  EXPECT_EQ(auto_check_tool_updates(tools, check), "checked");
  EXPECT_EQ(due, (std::vector<std::string>{"yt-dlp", "gallery-dl"}));
  EXPECT_EQ(auto_check_tool_updates(tools, [](auto&) { return Json{{"ok", false}, {"busy", true}}; }), "busy");
  // A failure outranks an update: when one tool was updated and another failed, the pass answers
  // "failed".
  EXPECT_EQ(auto_check_tool_updates(tools, [](auto&) { return Json{{"ok", false}, {"updated", true}}; }), "failed");
  EXPECT_EQ(auto_check_tool_updates(tools, [](auto&) { return Json{{"ok", true}, {"updated", true}}; }), "updated");
  tools.override_set = true;
  EXPECT_EQ(auto_check_tool_updates(tools, check), "disabled");
}

TEST_F(ToolChecks, TheLoopSleepsAsThePassesSayAndEndsWhenDisabled) {
  std::vector<std::string> trace;
  struct OddFailure {};
  std::vector<std::string> tool_results{"busy", "explode", "odd", "checked", "disabled"};
  size_t next = 0;
  UpdateLoopHooks h;
  h.app_pass = [&] {
    trace.push_back("app");
    // The trace length picks the failing call: 1 is the pass at the start, 3 is the second one,
    // after "app" and "sleep 20".
    if (trace.size() == 1) throw std::runtime_error("boom");
    if (trace.size() == 3) throw OddFailure{};
    return std::string("recent");
  };
  h.tools_pass = [&] {
    // The list must end with "disabled", which stops the loop before the index passes the end.
    std::string r = tool_results[next++];
    trace.push_back("tools " + r);
    if (r == "explode") throw std::runtime_error("kaput");
    if (r == "odd") throw OddFailure{};  // not a standard exception
    return r;
  };
  h.sleep = [&](double s) { trace.push_back("sleep " + std::to_string(static_cast<int>(s))); };
  auto_update_loop(h);
  // The application's pass runs once before the first pause of 20 seconds, then ahead of each
  // tools pass, which runs even if the former threw. "busy" is tried again after 60 seconds;
  // "checked" and both kinds of exception wait 3600. "disabled" ends the loop without another
  // pause.
  EXPECT_EQ(trace, (std::vector<std::string>{"app", "sleep 20", "app", "tools busy", "sleep 60", "app", "tools explode",
                                             "sleep 3600", "app", "tools odd", "sleep 3600", "app", "tools checked",
                                             "sleep 3600", "app", "tools disabled"}));
  EXPECT_NE(log().find("app update: auto check error: boom"), std::string::npos);
  EXPECT_NE(log().find("updates: auto check error: kaput"), std::string::npos);
  EXPECT_NE(log().find("app update: auto check error: unknown exception"), std::string::npos);
  EXPECT_NE(log().find("updates: auto check error: unknown exception"), std::string::npos);
}

}  // namespace
}  // namespace vesk
