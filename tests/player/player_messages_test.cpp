// The player's messages as the page evaluates them, and its diagnostic lines.
#include "app/player/player_messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "app/core/logger.h"
#include "app/player/player_diagnostics.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::player {
namespace {

// Pins the exact text the player sends out: the script the page evaluates for a message, and the
// lines its diagnostics write. Message, resolver and health checks compare returned strings whole.
// The page and full-screen checks go through the process's log instead: the fixture points it at a
// file in a temporary folder, the test calls the writer, and lines() reads that file back.
TEST(PlayerMessages, ScriptsArePlainAsciiInTheMessagesOrder) {
  Json state = Json::object();
  state["position"] = 1.5;
  state["title"] = "Caf\u00e9 \U0001F600";
  state["duration"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(player_message_script(typed_message(state, "state")),
            "window.onLecteurMessage && window.onLecteurMessage({\"position\": 1.5, \"title\": \"Caf\\u00e9 "
            "\\ud83d\\ude00\", \"duration\": NaN, \"type\": \"state\"})");
  // A "type" among the fields goes to the end with the message's own.
  EXPECT_EQ(typed_message(Json{{"type", "x"}, {"ok", false}}, "error").dump(), R"({"ok":false,"type":"error"})");
}

// The lines a call writes into a fresh log.
class DiagnosticLines : public ::testing::Test {
 protected:
  void SetUp() override { app_log().reattach(dir / "app.log"); }
  std::vector<std::string> lines() {
    std::ifstream in(dir / "app.log");
    std::vector<std::string> out;
    // Cuts through the first "] ", so the expectations hold the message without the logger's own
    // prefix.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }
  test::TempDir dir;
};

TEST_F(DiagnosticLines, ThePagesSamplesAndTimelineSkipWhatCannotBeWritten) {
  // A sample needs five numbers: the one with four entries and the one holding "x" are skipped
  // without stopping those after them. Fractions are cut toward zero, so 12.9 gives 12 and -3.7
  // gives -3.
  write_page_diagnostics(Json{
      {"echantillons", Json::array({Json::array({1700000000123.9, 12.9, -3.7, 800, 600}), Json::array({1, 2, 3, 4}),
                                    Json::array({5, "x", 7, 8, 9}), Json::array({2, 0, 0, 640, 480})})},
      {"evenements", Json::array({Json::array({1700000000200, "classe", "on"}), Json::array({"late"}),
                                  Json::array({3, "resize", 1066})})}});
  write_page_diagnostics(Json());
  EXPECT_EQ(lines(), (std::vector<std::string>{"diag deplacement | page | 1700000000123 | 12 | -3 | 800 | 600",
                                               "diag deplacement | page | 2 | 0 | 0 | 640 | 480",
                                               "diag fs | 1700000000200 | page | classe | on",
                                               "diag fs | 3 | page | resize | 1066"}));
  // A field that is no array is refused with an exception, unlike a bad entry inside one.
  EXPECT_THROW(write_page_diagnostics(Json{{"echantillons", 5}}), std::invalid_argument);
}

TEST_F(DiagnosticLines, FullScreenLinesAreWrittenOnlyWhileTheSwitchIsSet) {
  struct Case {
    std::optional<std::string> value;
    bool written;
  };
  // Unset and empty both mean off, while "0" turns the lines on: the value is not read as a
  // number.
  for (const Case& c : {Case{std::nullopt, false}, Case{"", false}, Case{"0", true}, Case{"1", true}}) {
    test::ScopedEnv env("VESK_DIAG_FS", c.value);
    app_log().reattach(dir / "app.log");
    std::filesystem::remove(dir / "app.log");
    // Attached again after the removal, because a handle kept on the removed file would write
    // where lines() cannot read. Each case so starts from an empty log.
    app_log().reattach(dir / "app.log");
    diag_fs("fige", "retiree par le garde-fou");
    auto got = lines();
    ASSERT_EQ(got.size(), c.written ? 1u : 0u) << c.value.value_or("unset");
    if (c.written) {
      EXPECT_EQ(got[0].substr(0, 10), "diag fs | ");
      // The head takes characters 0 to 9 and a 13-digit time takes 10 to 22, so the fixed rest
      // starts at 23.
      EXPECT_EQ(got[0].substr(23), " | fige | retiree par le garde-fou") << got[0];
      EXPECT_EQ(got[0].substr(10, 13).find_first_not_of("0123456789"), std::string::npos) << got[0];
    }
  }
}

// The summary of the link hook's yt-dlp run from the record it publishes:
// the count of its error lines, then the last 40 of them, each cut to 300
// characters (not bytes); nothing published, or no JSON, reads as status
// None with no lines.
TEST(ResolverDiagnostics, TheRunsSummaryAndTheTailOfItsErrors) {
  auto repeated = [](const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  std::string err = "  ";
  for (int i = 1; i < 100; ++i) err += "line " + std::to_string(i) + "\n";
  err += repeated("\u00e9", 500) + "\n";
  std::vector<std::string> lines =
      resolution_lines("https://a.test/v", true, 0.04, Json{{"status", 1}, {"stderr", err}}.dump());
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[0],
            "diag ytdl | resultat | https://a.test/v | charge=True | duree=0.0s | status=1 | stderr_lignes=100");
  EXPECT_EQ(lines[1], "diag ytdl | stderr | line 61");
  EXPECT_EQ(lines[39], "diag ytdl | stderr | line 99");
  EXPECT_EQ(lines[40], "diag ytdl | stderr | " + repeated("\u00e9", 300));

  // "[1]" parses as JSON but is no object, and reads like the other two.
  for (const std::string& published : {std::string(), std::string("{not json"), std::string("[1]")}) {
    EXPECT_EQ(
        resolution_lines("https://a.test/w", false, 2.36, published),
        std::vector<std::string>{
            "diag ytdl | resultat | https://a.test/w | charge=False | duree=2.4s | status=None | stderr_lignes=0"})
        << published;
  }
  // A status sent as text is written without quotes, and "\r\n" ends one line, not two.
  EXPECT_EQ(
      resolution_lines("s", true, 1, R"({"status": "0", "stderr": "  one\r\ntwo  "})"),
      (std::vector<std::string>{"diag ytdl | resultat | s | charge=True | duree=1.0s | status=0 | stderr_lignes=2",
                                "diag ytdl | stderr | one", "diag ytdl | stderr | two"}));
}

TEST(PlaybackHealth, TheLineReadsAsTheMeasuringScriptsExpect) {
  // Dropped frames are cut, not rounded: 2.9 gives 2. The avsync field keeps its sign even at
  // zero, as the second line shows.
  EXPECT_EQ(playback_health_line(12.34, 30, 29.971, 2.9, 0, 1, -0.00123, "None", 143),
            "diag lecture | pos=12.3 | fps_src=30.00 | fps_out=29.97 | drop_vo=2 | drop_dec=0 | retard_vo=1 | "
            "avsync=-0.0012 | hwdec=None | handles=0 | rss_mo=143");
  EXPECT_EQ(playback_health_line(0, 0, 0, 0, 0, 0, 0, "vaapi", -1),
            "diag lecture | pos=0.0 | fps_src=0.00 | fps_out=0.00 | drop_vo=0 | drop_dec=0 | retard_vo=0 | "
            "avsync=+0.0000 | hwdec=vaapi | handles=0 | rss_mo=-1");
}

}  // namespace
}  // namespace vesk::player
