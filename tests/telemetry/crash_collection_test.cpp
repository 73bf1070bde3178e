/*
 * Checks how telemetry_collect_crashes turns a crash log and a leftover session marker into queued
 * packets. The tests write the log, marker and state into a private data folder by hand, run the
 * collection, then read back the JSON files in telemetry/pending. What was collected is remembered
 * in state.json as a crash log size, so a second call on the same folder depends on the first.
 */
#include "app/telemetry/crash_collection.h"

#include <gtest/gtest.h>

#include "app/core/json_store.h"
#include "app/telemetry/telemetry_session.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class CrashCollection : public test::UserDataTest {
 protected:
  void SetUp() override {
    // The base class goes first: it points the application's folders at dir before any telemetry
    // call.
    UserDataTest::SetUp();
    telemetry_reset_for_tests();
    fs::create_directories(dir / "telemetry");
  }
  void TearDown() override { telemetry_reset_for_tests(); }
  // The index becomes the last digit of the seconds, 20 to 29, so count must not exceed 10. A
  // block's last line is the message expected in its report.
  std::string blocks(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += "=== 2026-05-01T14:03:2" + std::to_string(i) + " [main] Vesk 1.2.3\ntrace\nstd::runtime_error: failure " +
              std::to_string(i) + "\n";
    return text;
  }
  // The queued bodies by endpoint, in queue order.
  std::vector<Json> queued(const std::string& endpoint) {
    // Directory iteration has no set order, so the queue order comes from sorting the file names.
    // The folder must exist, or the iterator throws.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir / "telemetry" / "pending")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Json> out;
    for (const fs::path& f : files) {
      Json packet = read_json_file_safe(f, nullptr);
      if (packet["endpoint"] == endpoint) out.push_back(packet["body"]);
    }
    return out;
  }
  // The stored packet claims a clean exit, so a false clean_exit in the queue shows that
  // collection changed it.
  void previous_marker(const std::string& phase) {
    test::write_file(
        dir / "telemetry" / "session.json",
        Json{{"session_id", "prev"}, {"phase", phase}, {"log_offset", 0}, {"packet", {{"clean_exit", true}}}}.dump());
  }
};

TEST_F(CrashCollection, TheLastFiveNewBlocksBecomeReports) {
  test::write_file(dir / "crash_log.txt", blocks(8));
  EXPECT_EQ(telemetry_collect_crashes(dir.path(), "/home/u"), 5);
  std::vector<Json> reports = queued("report");
  ASSERT_EQ(reports.size(), 5u);
  // Eight blocks numbered 0 to 7 leave 3 to 7 as the last five, oldest first.
  EXPECT_EQ(reports[0]["message"], "std::runtime_error: failure 3");
  EXPECT_NE(reports[0]["log"].get<std::string>().find("\n--- app.log ---\n"), std::string::npos);
  Json state = read_json_file_safe(dir / "telemetry" / "state.json", nullptr);
  // The stored size covers the skipped blocks 0 to 2 as well, so they are not reported later.
  EXPECT_EQ(state["crash_log_size"], fs::file_size(dir / "crash_log.txt"));
  EXPECT_EQ(telemetry_collect_crashes(dir.path(), "/home/u"), 0) << "never twice";
  test::write_file(dir / "crash_log.txt", blocks(1));  // replaced by a shorter file
  EXPECT_EQ(telemetry_collect_crashes(dir.path(), "/home/u"), 1);
}

// The state's size says how much of the crash log was collected: a log
// grown by a block after its first byte gives that block alone.
TEST_F(CrashCollection, CollectionGoesOnFromTheCollectedSize) {
  // The X fills the one byte marked as collected; the report must begin right behind it.
  test::write_file(dir / "crash_log.txt", "X" + blocks(1));
  test::write_file(dir / "telemetry" / "state.json", Json{{"crash_log_size", 1}}.dump());
  EXPECT_EQ(telemetry_collect_crashes(dir.path(), "/home/u"), 1);
  std::vector<Json> reports = queued("report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0]["log"].get<std::string>().starts_with("=== 2026-05-01T14:03:20 [main]")) << reports[0]["log"];
}

// An exit report carries the application log from where the ended run began it.
TEST_F(CrashCollection, AnExitReportHoldsTheLogFromTheRunsOffset) {
  test::write_file(dir / "app.log", "earlier run\nended run\n");
  // Offset 12 is the length of "earlier run" with its newline.
  test::write_file(
      dir / "telemetry" / "session.json",
      Json{{"session_id", "prev"}, {"phase", "running"}, {"log_offset", 12}, {"packet", Json::object()}}.dump());
  telemetry_collect_crashes(dir.path(), "/home/u");
  std::vector<Json> reports = queued("report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["log"], "ended run\n");

  // A marker that kept no offset gives the log as it is.
  fs::remove_all(dir / "telemetry");
  // Removing the folder emptied the queue as well, so the single report below comes from this
  // second marker.
  test::write_file(dir / "telemetry" / "session.json",
                   Json{{"session_id", "prev"}, {"phase", "running"}, {"packet", Json::object()}}.dump());
  telemetry_collect_crashes(dir.path(), "/home/u");
  reports = queued("report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["log"], "earlier run\nended run\n");
}

// Each row leaves a marker from an earlier run. Without a stop file or a crash block it yields an
// exit report worded by phase; in every row the old session packet is queued and the marker goes.
TEST_F(CrashCollection, APreviousMarkerIsAnExitUnlessExplainedOrStopped) {
  struct Row {
    const char* name;
    const char* phase;
    bool stop_file;
    int blocks;
    std::string message;  // "" : no exit report
  };
  const Row rows[] = {
      {"died while starting", "starting", false, 0, "Crash during startup (native crash or app killed)"},
      {"died while running", "running", false, 0, "Unexpected exit (native crash or app killed)"},
      {"stopped by another start", "running", true, 0, ""},
      {"explained by a block", "running", false, 1, "std::runtime_error: failure 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir / "telemetry");
    fs::remove(dir / "crash_log.txt");
    fs::create_directories(dir / "telemetry");
    previous_marker(row.phase);
    if (row.stop_file) telemetry_mark_stopped(dir.path());
    if (row.blocks) test::write_file(dir / "crash_log.txt", blocks(row.blocks));
    telemetry_collect_crashes(dir.path(), "/home/u");
    std::vector<Json> reports = queued("report");
    // An explained exit also gives one report, but with the block's message, so no exit report was
    // added to it.
    ASSERT_EQ(reports.size(), row.message.empty() ? 0u : 1u);
    if (!row.message.empty()) {
      EXPECT_EQ(reports[0]["message"], row.message);
    }
    std::vector<Json> sessions = queued("telemetry");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["clean_exit"], false);
    EXPECT_FALSE(fs::exists(dir / "telemetry" / "session.json"));
    EXPECT_FALSE(fs::exists(dir / "telemetry" / "stopped"));
  }
}

TEST_F(CrashCollection, AnotherProcessesMarkerIsLeftAlone) {
  previous_marker("running");
  test::write_file(dir / "crash_log.txt", blocks(1));
  // The final false leaves the marker alone while the crash block is still collected. That queued
  // report also means the pending folder exists when queued() lists it below.
  EXPECT_EQ(telemetry_collect_crashes(dir.path(), "/home/u", std::nullopt, false), 1);
  EXPECT_TRUE(fs::exists(dir / "telemetry" / "session.json"));
  EXPECT_TRUE(queued("telemetry").empty());
}

}  // namespace
}  // namespace vesk
