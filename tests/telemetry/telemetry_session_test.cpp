/*
 * Takes a telemetry session through its life within one process and judges it by return values and
 * by the files it leaves. A start writes the marker session.json, counts and the heartbeat bring
 * it up to date, and a clean end removes it and queues the final packet. A marker still there at
 * the next start means that the earlier run died, and is turned into packets about it. The
 * session's state is shared by the whole process, so the fixture resets it around each test, and a
 * reset in mid-session plays the death of a run.
 */
#include "app/telemetry/telemetry_session.h"

#include <gtest/gtest.h>

#include "app/core/json_store.h"
#include "app/telemetry/telemetry_record.h"
#include "app/vesk_boot.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class TelemetrySession : public test::UserDataTest {
 protected:
  void SetUp() override {
    UserDataTest::SetUp();
    // The session record outlives a single test, so it is cleared here and again in TearDown;
    // otherwise a session left open by one test would carry over into the next.
    telemetry_reset_for_tests();
  }
  void TearDown() override { telemetry_reset_for_tests(); }
  // Reads the file anew on each call, so a marker kept in a variable does not follow later saves.
  Json marker() { return read_json_file_safe(dir / "telemetry" / "session.json", Json()); }
};

TEST_F(TelemetrySession, TheMarkerLivesFromTheStartToTheCleanEnd) {
  telemetry_mark_ready(dir.path());
  EXPECT_FALSE(fs::exists(dir / "telemetry" / "session.json")) << "nothing before a start";
  // These 12 bytes are the log_offset expected below: the session's own part of the log begins
  // after what earlier runs wrote.
  test::write_file(dir / "app.log", "earlier run\n");
  // Leftovers of an earlier run. The start has to remove the stop file and replace the old marker
  // with one that has a fresh id.
  test::write_file(dir / "telemetry" / "stopped", "1");
  test::write_file(dir / "telemetry" / "session.json", "{\"session_id\": \"old\"}");

  telemetry_start(dir.path(), "/home/u");
  Json m = marker();
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["phase"], "starting");
  EXPECT_NE(m["session_id"], "old");
  EXPECT_EQ(m["session_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(m["log_offset"], 12);
  EXPECT_TRUE(m["packet"].is_object());
  EXPECT_LT(m["packet"].value("duration_s", -1), 60) << "the session's time runs from its own start";
  // The default of -1 makes a missing duration fail here, though it would pass the check above.
  EXPECT_GE(m["packet"].value("duration_s", -1), 0);
  EXPECT_FALSE(fs::exists(dir / "telemetry" / "stopped"));

  telemetry_mark_ready(dir.path());
  EXPECT_EQ(marker()["phase"], "running");
  EXPECT_EQ(telemetry_phase(), "running");

  telemetry_end(dir.path());
  EXPECT_TRUE(telemetry_ended());
  EXPECT_FALSE(fs::exists(dir / "telemetry" / "session.json"));
  // A late call must not bring the marker back, because the next start would take it for a run
  // that died.
  telemetry_mark_ready(dir.path());
  EXPECT_FALSE(fs::exists(dir / "telemetry" / "session.json")) << "no save after the end";
  telemetry_end(dir.path());  // a second end does nothing
}

TEST_F(TelemetrySession, TheCleanEndClosesTheCrashGuard) {
  // Must come before install(), which takes the data folder from this variable and makes its dump
  // file there, named after the process id.
  test::ScopedEnv data("VESK_DATA_DIR", dir.path().string());
  vesk_boot::install();
  fs::path dump = dir / "telemetry" / ("fault-" + std::to_string(::getpid()) + ".txt");
  ASSERT_TRUE(fs::exists(dump));
  telemetry_start(dir.path(), "/home/u");
  telemetry_end(dir.path());
  EXPECT_FALSE(fs::exists(dump)) << "a clean exit leaves no dump to collect";
  // The guard acts on the whole process, so it is taken out again before other tests run.
  vesk_boot::uninstall();
}

TEST_F(TelemetrySession, CountsValidKeysWithinTheLimits) {
  EXPECT_FALSE(telemetry_count(dir.path(), "early")) << "no session yet";
  telemetry_start(dir.path(), "/home/u");
  struct Row {
    Json key;
    bool counted;
  };
  // Both ends of the length limit are here: 64 characters count and 65 do not. "key\n" shows that
  // the pattern has to cover the whole key, a final newline included, and 42 that a key which is
  // not a string is refused without an exception.
  const Row rows[] = {{"a.b:c-d_1", true},
                      {std::string(64, 'a'), true},
                      {"Upper", false},
                      {"a b", false},
                      {std::string(65, 'a'), false},
                      {"", false},
                      {"key\n", false},
                      {42, false}};
  for (const Row& row : rows) EXPECT_EQ(telemetry_count(dir.path(), row.key), row.counted) << row.key.dump();
  // The two keys accepted above and these 498 make 500 different ones, which is the limit. After
  // that a new key is refused, while one already known still counts.
  for (int i = 0; i < 498; ++i) ASSERT_TRUE(telemetry_count(dir.path(), "k" + std::to_string(i)));
  EXPECT_FALSE(telemetry_count(dir.path(), "one.too.many"));
  EXPECT_TRUE(telemetry_count(dir.path(), "k1")) << "known keys go on counting";
}

TEST_F(TelemetrySession, TheEndQueuesTheFinalPacket) {
  telemetry_start(dir.path(), "/home/u");
  telemetry_count(dir.path(), "download.video");
  // False means that nothing is sent, so the final packet stays in the pending folder where it can
  // be read.
  telemetry_end(dir.path(), false);
  std::vector<Json> packets;
  for (const auto& e : fs::directory_iterator(dir / "telemetry" / "pending"))
    packets.push_back(read_json_file_safe(e.path(), nullptr));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0]["endpoint"], "telemetry");
  EXPECT_EQ(packets[0]["body"]["clean_exit"], true);
  EXPECT_EQ(packets[0]["body"]["counters"]["download.video"], 1);
  EXPECT_FALSE(fs::exists(dir / "telemetry" / "session.json"));
}

TEST_F(TelemetrySession, AnUncleanEndIsReportedAtTheNextStart) {
  telemetry_start(dir.path(), "/home/u");
  telemetry_count(dir.path(), "x");
  // The count alone stays in memory so soon after a save. Without this call the marker would lack
  // "x", and the packet made from it could not show the counter.
  telemetry_save_marker(dir.path());
  telemetry_reset_for_tests();  // the run dies: its marker stays
  // True because the marker's phase is still "starting": telemetry_mark_ready was not called
  // before the reset.
  EXPECT_TRUE(telemetry_start(dir.path(), "/home/u")) << "it died while starting";
  std::vector<Json> packets;
  for (const auto& e : fs::directory_iterator(dir / "telemetry" / "pending"))
    packets.push_back(read_json_file_safe(e.path(), nullptr));
  ASSERT_EQ(packets.size(), 2u);
  // In descending order "telemetry" comes before "report", so packets[0] is the dead session's
  // packet and packets[1] the crash report, whatever order the directory gave.
  std::sort(packets.begin(), packets.end(), [](const Json& a, const Json& b) { return a["endpoint"] > b["endpoint"]; });
  EXPECT_EQ(packets[0]["body"]["clean_exit"], false);
  EXPECT_EQ(packets[0]["body"]["counters"]["x"], 1);
  EXPECT_EQ(packets[1]["body"]["message"], "Crash during startup (native crash or app killed)");
}

TEST_F(TelemetrySession, AStopFileMarksAStopByAnotherStart) {
  // Writes the same file that the first test plants by hand and sees removed by a start.
  telemetry_mark_stopped(dir.path());
  EXPECT_EQ(test::read_file(dir / "telemetry" / "stopped"), "1");
}

TEST_F(TelemetrySession, TheHeartbeatRewritesTheMarker) {
  // The short interval has to be set before the start, which sets the heartbeat going.
  telemetry_reset_for_tests(std::chrono::milliseconds(50));
  telemetry_start(dir.path(), "/home/u");
  ASSERT_TRUE(telemetry_count(dir.path(), "beat")) << "a fresh save: the count alone writes nothing";
  // The heartbeat writes at its own time, so the test waits for the value to appear instead of
  // reading once.
  EXPECT_TRUE(test::eventually([&] { return marker()["packet"]["counters"].value("beat", 0) == 1; }));
  telemetry_end(dir.path(), false);
  EXPECT_FALSE(fs::exists(dir / "telemetry" / "session.json"));
}

// A count saves the marker itself only once 30 s have passed since the last
// save; counters stop at 1000000.
TEST_F(TelemetrySession, ACountSavesAfterThirtySecondsAndStopsAtTheCap) {
  telemetry_start(dir.path(), "/home/u");
  TelemetryRecord& r = telemetry_record();
  struct Row {
    double since_save;
    bool saved;
  };
  for (const Row& row : {Row{29.0, false}, Row{31.0, true}}) {
    {
      // The time of the last save is moved back instead of waiting for it to pass. The record's
      // mutex is held because the heartbeat may be using the same fields.
      std::lock_guard lock(r.mutex);
      r.saved = telemetry_now() - row.since_save;
    }
    // With the marker gone, its presence after the count proves that this count saved it.
    fs::remove(dir / "telemetry" / "session.json");
    ASSERT_TRUE(telemetry_count(dir.path(), "tick"));
    EXPECT_EQ(fs::exists(dir / "telemetry" / "session.json"), row.saved) << row.since_save;
  }
  // The first tick was only held in memory; the second one's save wrote both.
  EXPECT_EQ(marker()["packet"]["counters"]["tick"], 2);
  {
    std::lock_guard lock(r.mutex);
    // One below the cap, so the next count reaches 1000000. Setting `saved` to 0 puts the last
    // save far in the past, which makes that count write the marker. A further count at the cap
    // still returns true.
    r.counters["many"] = 999999;
    r.saved = 0;
  }
  EXPECT_TRUE(telemetry_count(dir.path(), "many"));
  EXPECT_TRUE(telemetry_count(dir.path(), "many"));
  EXPECT_EQ(marker()["packet"]["counters"]["many"], 1000000);
}

// A stored id is kept only when it is 36 lower-case hexadecimal digits and
// hyphens; anything else is replaced, keeping the file's other keys.
TEST_F(TelemetrySession, TheInstallationIdIsKeptOnlyWhenValid) {
  fs::path state = dir / "telemetry" / "state.json";
  const std::string valid = "0123abcd-0123-4567-89ab-0123456789ab";
  struct Row {
    std::optional<std::string> stored;  // nothing: no install_id key
    bool kept;
  };
  // The cases are a valid id, one too short, one with capitals, a valid one with a newline that
  // makes it 37 characters, and a file with no id at all.
  const Row rows[] = {
      {valid, true},         {"abc-123", false},    {"0123ABCD-0123-4567-89AB-0123456789AB", false},
      {valid + "\n", false}, {std::nullopt, false},
  };
  for (const Row& row : rows) {
    // Clears what the row before left in memory, so the id has to come from the file written
    // below.
    telemetry_reset_for_tests();
    // crash_log_size stands for the keys that belong to others: replacing the id must leave it at
    // 7.
    Json file = {{"crash_log_size", 7}};
    if (row.stored) file["install_id"] = *row.stored;
    test::write_file(state, file.dump());
    std::optional<std::string> id = telemetry_install_id(dir.path());
    ASSERT_TRUE(id) << file;
    // An empty optional never equals one that holds a string, so the row without a stored id
    // compares as not kept.
    EXPECT_EQ(row.stored == id, row.kept) << file;
    EXPECT_TRUE(id->size() == 36 && id->find_first_not_of("0123456789abcdef-") == std::string::npos) << *id;
    if (row.kept) {
      EXPECT_EQ(test::read_file(state), file.dump()) << "a valid id is not written again";
    } else {
      Json stored = read_json_file_safe(state, Json());
      EXPECT_EQ(stored["install_id"], *id);
      EXPECT_EQ(stored["crash_log_size"], 7);
    }
    EXPECT_EQ(telemetry_install_id(dir.path()), id) << "stable across calls";
  }

  // With the whole folder gone, asking for the id makes the folder, its pending queue and the
  // state file.
  fs::remove_all(dir / "telemetry");
  std::optional<std::string> first = telemetry_install_id(dir.path());
  ASSERT_TRUE(first) << "a first start makes one";
  EXPECT_TRUE(fs::is_directory(dir / "telemetry" / "pending"));
  EXPECT_EQ(read_json_file_safe(state, Json())["install_id"], *first);

  // Valid JSON, but not an object, so it has no place for an id. The call gives none and leaves
  // the file as it was instead of overwriting it.
  test::write_file(state, "[1, 2]");
  EXPECT_FALSE(telemetry_install_id(dir.path()));
  EXPECT_EQ(test::read_file(state), "[1, 2]");

  // A folder cannot be made below a plain file; the call answers with an empty optional and does
  // not throw.
  test::write_file(dir / "plain_file", "x");
  EXPECT_FALSE(telemetry_install_id(dir / "plain_file")) << "no telemetry folder can be made there";
}

}  // namespace
}  // namespace vesk
