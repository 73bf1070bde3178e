/*
 * Checks how a job's output and outcome are recorded. Each line goes to the page and into a short
 * tail in memory; start and end records go to the application log, and a failed end adds the last
 * lines of that tail. The command is masked before it is logged, so passwords and similar values
 * stay out of the file. The fixture connects a recording page and a log file in a temporary
 * folder, and the tests read both back.
 */
#include "app/jobs/engine/job_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/core/logger.h"
#include "tests/support/recording_page.h"
#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

// Only the value is replaced; spacing and "=" stay as typed. A quoted value ends at its real
// closing quote, not at an escaped one. An empty value after "=" does not make the next word the
// secret, and a header keeps its name while the rest is hidden.
TEST(CommandForLog, MasksSecretValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"yt-dlp --password hunter2 URL", "yt-dlp --password *** URL"},
      {"yt-dlp --password=hunter2 URL", "yt-dlp --password=*** URL"},
      {"yt-dlp --username   bob URL", "yt-dlp --username   *** URL"},
      {"yt-dlp --video-password \"a b\\\" c\" URL", "yt-dlp --video-password *** URL"},
      {"yt-dlp --ap-password p\\ q URL", "yt-dlp --ap-password *** URL"},
      {"yt-dlp --ap-username u --twofactor 123456", "yt-dlp --ap-username *** --twofactor ***"},
      {"yt-dlp --cookies-from-browser edge:/home/u/AuthProfile URL", "yt-dlp --cookies-from-browser *** URL"},
      {"yt-dlp --password", "yt-dlp --password"},  // no value: nothing to hide
      {"yt-dlp --password= URL", "yt-dlp --password= URL"},
      {"yt-dlp --add-header \"Authorization: Bearer abc def\" URL", "yt-dlp --add-header \"Authorization: ***\" URL"},
      {"yt-dlp --add-header \"cookie:a=b; c=d\" URL", "yt-dlp --add-header \"cookie:***\" URL"},
      {"yt-dlp --add-header COOKIE : a=1", "yt-dlp --add-header COOKIE : ***"},
      {"yt-dlp --cookies /tmp/c.txt URL", "yt-dlp --cookies /tmp/c.txt URL"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(command_for_log(in), out) << in;
}

// The order matters: a password of 50 letters makes a command of 61 characters, but masking leaves
// 14, which fits the limit of 20 and is not cut.
TEST(CommandForLog, CutsAfterMasking) {
  std::string exact(2000, 'x');
  EXPECT_EQ(command_for_log(exact), exact);
  // The limit is 2000 without the dots, so one character more already causes a cut.
  EXPECT_EQ(command_for_log(exact + "y"), exact + "...");
  // Lengths are code points: 2001 two-byte letters are cut to 2000 of them.
  std::string wide;
  for (int i = 0; i < 2001; ++i) wide += "\xC3\xA9";
  // 4000 bytes are 2000 letters of two bytes each; a limit counted in bytes would stop after 1000
  // letters.
  EXPECT_EQ(command_for_log(wide), wide.substr(0, 4000) + "...");
  // A cut never uncovers a masked value.
  EXPECT_EQ(command_for_log("--password " + std::string(50, 's'), 20), "--password ***");
}

class JobLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The application log is shared by the whole process, so each test points it at a file in its
    // own folder.
    app_log().reattach(dir / "app.log");
    events.attach(&page);
  }
  std::string log_text() { return test::read_file(dir / "app.log"); }
  // The log with each job's duration "(1.2s)" read as "(Ns)": a busy machine
  // may take a tenth of a second between a test's start and end lines.
  // The log with each duration as "(Ns)"; a duration is the job's own time, far below hours.
  std::string log_text_any_duration() {
    // Matches durations such as "(12.3s)" but not "(?)", which is written when the job's start is
    // unknown.
    static const std::regex duration(R"(\(\d{1,4}\.\ds\))");
    return std::regex_replace(log_text(), duration, "(Ns)");
  }

  test::TempDir dir;
  test::RecordingPage page;
  PageEvents events;
  // Built from events, so it has to be declared after it.
  JobLog log{events};
};

TEST_F(JobLogTest, LinesGoToThePageAndAShortTail) {
  for (int i = 0; i < 30; ++i) log.js_append_log("line " + std::to_string(i));
  EXPECT_EQ(page.events("onLog").size(), 30u);
  EXPECT_EQ(page.events("onLog")[0], Json::array({"line 0"}));
  auto tail = log.job_log_tail();
  ASSERT_EQ(tail.size(), 25u);
  EXPECT_EQ(tail.front(), "line 5");
  EXPECT_EQ(tail.back(), "line 29");
}

TEST_F(JobLogTest, StartAndEndRecords) {
  log.log_job_start("yt-dlp --password secret URL");
  EXPECT_TRUE(log.job_started_at().has_value());
  log.js_append_log("   ");
  log.log_job_end(0);
  EXPECT_FALSE(log.job_started_at().has_value());
  log.log_job_start("ffmpeg -i a b");
  // Code 130 is recorded as cancelled, at the same level as a success and without a list of lines.
  log.log_job_end(130);
  std::string text = log_text_any_duration();
  EXPECT_NE(text.find("[INFO] job start: yt-dlp --password *** URL\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] job end: ok (Ns)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] job end: cancelled (Ns)\n"), std::string::npos) << text;
  // Searches the whole log, so the password may not turn up in any record.
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(JobLogTest, FailureRecordListsTheLastNonBlankLines) {
  log.log_job_start("x");
  for (int i = 0; i < 10; ++i) log.js_append_log("  out " + std::to_string(i) + "  ");
  // Blank lines take up room in the tail although the record leaves them out: 30 lines came in, 25
  // were kept, and 20 of those are blank.
  for (int i = 0; i < 20; ++i) log.js_append_log(" ");
  log.log_job_end(1);
  // The tail kept the last 25 lines: 5 with text.
  EXPECT_NE(log_text_any_duration().find("[WARNING] job end: FAILED code=1 (Ns) - last lines:\n"
                                         "    out 5\n    out 6\n    out 7\n    out 8\n    out 9\n"),
            std::string::npos)
      << log_text();
  // A second end: no start, no lines.
  log.log_job_end(-1);
  // The first end used up both the start time and the tail, so the duration is unknown and there
  // is no output to list.
  EXPECT_NE(log_text().find("job end: FAILED code=-1 (?) - last lines:\n    (no output)\n"), std::string::npos);
}

TEST_F(JobLogTest, FailureRecordKeepsFifteenLines) {
  // All 20 lines fit into the tail, so the limit seen here is the record's own: 15 lines, l5 to
  // l19.
  for (int i = 0; i < 20; ++i) log.js_append_log("l" + std::to_string(i));
  log.log_job_end(2);
  std::string text = log_text();
  // The indent in the search text matters: without it "l4" could be confused with the end of a
  // longer name.
  EXPECT_EQ(text.find("    l4\n"), std::string::npos);
  EXPECT_NE(text.find("last lines:\n    l5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    l19\n"), std::string::npos);
}

}  // namespace
}  // namespace vesk::jobs
