/*
 * Checks the on-disk packet queue and the functions that build packet contents, all without a
 * network. The queue tests fill the test's own data folder through telemetry_queue, or plant files
 * straight into the pending folder, then pass telemetry_flush a fake request function. That
 * function notes the "n" of each packet it is handed and answers from a table, so a test can
 * compare the order sent, the count returned and the files left. The later tests call the builders
 * directly with fixed values and need no data folder.
 */
#include "app/telemetry/telemetry_packets.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <thread>

#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class TelemetryQueue : public test::UserDataTest {
 protected:
  fs::path pending() { return dir / "telemetry" / "pending"; }
  // Directory iteration has no set order, so the names are sorted: the front is the oldest file
  // and the back the newest. Temporary files are listed too. The pending folder must exist, since
  // the iterator throws otherwise, so queue or plant something first.
  std::vector<std::string> queued() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pending())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Answers by the packet's "n": the status the table gives it.
  ServiceRequest answering(std::map<int, long> statuses, std::vector<int>& sent) {
    // The table is copied into the function but `sent` is held by reference, so the vector must
    // outlive it. A status of 0 plays a service out of reach, and a packet missing from the table
    // is accepted with 200.
    return [statuses, &sent](const std::string&, const std::string&, const Json& body) {
      int n = body.value("n", -1);
      sent.push_back(n);
      auto it = statuses.find(n);
      return ServiceAnswer{it == statuses.end() ? 200 : it->second, Json::object()};
    };
  }
};

TEST_F(TelemetryQueue, KeepsTheNewestFiftyFiles) {
  // One packet more than the queue holds: n = 0 is pushed out, and 1 to 50 remain to be sent.
  for (int n = 0; n < 51; ++n) ASSERT_TRUE(telemetry_queue(dir.path(), "telemetry", {{"n", n}}));
  std::vector<int> sent;
  ASSERT_EQ(queued().size(), 50u);
  EXPECT_EQ(telemetry_flush(dir.path(), answering({}, sent)), 50);
  // Packets queued within one millisecond keep their order too.
  std::vector<int> in_order(50);
  std::iota(in_order.begin(), in_order.end(), 1);
  EXPECT_EQ(sent, in_order) << "the oldest went first";
  EXPECT_TRUE(queued().empty());
}

TEST_F(TelemetryQueue, KeepsWithinItsBytes) {
  // Each file is a little over 614400 bytes, so six fit into 4194304 and a seventh does not. The
  // lower bound of five below catches a queue that meets its limit by throwing away too much.
  std::string big(600 * 1024, 'x');
  for (int n = 0; n < 10; ++n) telemetry_queue(dir.path(), "report", {{"n", n}, {"pad", big}});
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(pending())) bytes += e.file_size();
  EXPECT_LE(bytes, kTelemetryPendingMaxBytes);
  EXPECT_GE(queued().size(), 5u);
}

// Two files that fill the queue's bytes exactly are both kept; one byte
// more and the older goes.
TEST_F(TelemetryQueue, KeepsFilesUpToExactlyItsBytes) {
  for (std::uintmax_t over : {0, 1}) {
    // Each round starts without the folder, which the next telemetry_queue has to make again.
    fs::remove_all(pending());
    ASSERT_TRUE(telemetry_queue(dir.path(), "report", {{"n", 1}}));
    std::uintmax_t first = fs::file_size(pending() / queued().front());
    std::string pad(1000, 'x');
    ASSERT_TRUE(telemetry_queue(dir.path(), "report", {{"n", 2}, {"pad", pad}}));
    // This packet is only a probe: its size shows what the JSON around the padding costs. It is
    // removed again so that it does not count towards the limit.
    std::string probe = queued().back();
    std::uintmax_t second = fs::file_size(pending() / probe);
    fs::remove(pending() / probe);
    // Each added 'x' makes the file one byte longer, so the pair comes to exactly 4194304 + over.
    // With files of 50 and 1100 bytes, for example, the padding grows by 4193154 when `over` is 0.
    pad.append(static_cast<std::size_t>(4194304 - first - second + over), 'x');
    ASSERT_TRUE(telemetry_queue(dir.path(), "report", {{"n", 2}, {"pad", pad}}));
    EXPECT_EQ(queued().size(), over == 0 ? 2u : 1u) << over;
  }
}

TEST_F(TelemetryQueue, FlushStopsAtAnOfflineOrFailingService) {
  struct Row {
    const char* name;
    std::map<int, long> statuses;
    int accepted;
    std::vector<int> sent;
    std::size_t left;
  };
  // In the first row packet 0 is accepted, packet 1 is refused for good and dropped uncounted, and
  // packet 2 finds no service, so 2 and 3 stay. A 503 ends the flush with all four files kept. A
  // 300 is a final refusal like the 404: its packet is dropped and the other three still go.
  const Row rows[] = {
      {"accepted, refused, offline", {{0, 200}, {1, 404}, {2, 0}}, 1, {0, 1, 2}, 2},
      {"a server error first", {{0, 503}}, 0, {0}, 4},
      {"a refused redirect", {{0, 300}}, 3, {0, 1, 2, 3}, 0},
  };
  for (const Row& row : rows) {
    fs::remove_all(pending());
    for (int n = 0; n < 4; ++n) {
      telemetry_queue(dir.path(), "telemetry", {{"n", n}});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // names in order
    }
    std::vector<int> sent;
    EXPECT_EQ(telemetry_flush(dir.path(), answering(row.statuses, sent)), row.accepted) << row.name;
    EXPECT_EQ(sent, row.sent) << row.name;
    EXPECT_EQ(queued().size(), row.left) << row.name;
  }
}

TEST_F(TelemetryQueue, SetsADamagedFileAsideAndNeverSendsIt) {
  telemetry_queue(dir.path(), "telemetry", {{"n", 1}});
  // Three kinds of damage under well-formed names: JSON that breaks off, an endpoint that is not
  // known, and a body that is an array instead of an object. None of them may stop the flush from
  // reaching the good packet.
  test::write_file(pending() / "0000000000001-aaaaaaaa.json", "{\"endpoint\": \"telemetry\", \"bo");
  test::write_file(pending() / "0000000000002-bbbbbbbb.json", "{\"endpoint\": \"other\", \"body\": {}}");
  test::write_file(pending() / "0000000000003-cccccccc.json", "{\"endpoint\": \"report\", \"body\": []}");
  std::vector<int> sent;
  EXPECT_EQ(telemetry_flush(dir.path(), answering({}, sent)), 1);
  EXPECT_EQ(sent, std::vector<int>{1});
  EXPECT_TRUE(queued().empty()) << "no copy stays in the queue";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "telemetry" / "damaged"), fs::directory_iterator()), 3);
  EXPECT_EQ(telemetry_flush(dir.path(), answering({}, sent)), 0);
}

// The damaged folder keeps the ten newest files set aside; a file that
// cannot be set aside leaves the queue all the same. A packet still being
// written (its temporary file) is neither sent nor set aside.
TEST_F(TelemetryQueue, KeepsTheNewestTenDamagedFilesAndNeverAWriteInProgress) {
  std::vector<std::string> expected;
  for (int n = 1; n <= 13; ++n) {
    char name[40];
    // The fixed width of 13 digits makes name order equal number order. Of the 13 files, 1 to 3
    // are the oldest and go, leaving 4 to 13 with ".damaged" added to their names.
    std::snprintf(name, sizeof name, "%013d-aaaaaaaa.json", n);
    test::write_file(pending() / name, "{");
    if (n > 3) expected.push_back(std::string(name) + ".damaged");
  }
  // The text breaks off just as a damaged packet's would, so the ".tmp" ending alone must protect
  // it.
  std::string writing = "0000000000014-bbbbbbbb.json.tmp";
  test::write_file(pending() / writing, "{\"endpoint\": \"telemetry\", \"body\": {\"n\": 1");
  std::vector<int> sent;
  EXPECT_EQ(telemetry_flush(dir.path(), answering({}, sent)), 0);
  EXPECT_EQ(queued(), std::vector<std::string>{writing});
  std::vector<std::string> damaged;
  for (const auto& e : fs::directory_iterator(dir / "telemetry" / "damaged")) damaged.push_back(e.path().filename());
  std::sort(damaged.begin(), damaged.end());
  EXPECT_EQ(damaged, expected);

  fs::remove_all(dir / "telemetry" / "damaged");
  // A plain file in the folder's place makes setting aside fail. The bad packet must still leave
  // the queue, or every later flush would meet it again.
  test::write_file(dir / "telemetry" / "damaged", "not a folder");
  test::write_file(pending() / "0000000000015-cccccccc.json", "{");
  EXPECT_EQ(telemetry_flush(dir.path(), answering({}, sent)), 0);
  EXPECT_EQ(queued(), std::vector<std::string>{writing});
  EXPECT_TRUE(sent.empty());
}

TEST_F(TelemetryQueue, TelemetryOffSendsOnlyTheUsersReports) {
  telemetry_queue(dir.path(), "telemetry", {{"n", 1}});
  // The setting also reaches packets that are already waiting: packet 1 was queued before the
  // change, yet the flush removes it unsent.
  test::write_file(dir / "app_settings.json", "{\"telemetryEnabled\": false}");
  EXPECT_FALSE(telemetry_queue(dir.path(), "report", {{"source", "auto"}, {"n", 2}}));
  EXPECT_TRUE(telemetry_queue(dir.path(), "report", {{"source", "user"}, {"n", 3}}));
  std::vector<int> sent;
  EXPECT_EQ(telemetry_flush(dir.path(), answering({}, sent)), 1);
  EXPECT_EQ(sent, std::vector<int>{3});
  EXPECT_TRUE(queued().empty());
}

TEST(TelemetryPrefs, KeepsShortTokensOnly) {
  Json settings = {{"autoUpdateApp", true},
                   {"outputFolder", "/home/a/Videos"},
                   {"theme", "dark"},
                   {"volume", 20},
                   {"list", Json::array({1})},
                   {"apiKey", "k"},
                   {"userSession", "x"},
                   {"name25", std::string(25, 'a')},
                   {"blank", "  "},
                   {"Zoom", true},
                   {"aB", 1},
                   {"sizeZ", "s"}};
  // Names turn into snake case, with no underscore before a leading capital, and numbers turn into
  // strings. Paths and the 25-letter text become "custom", and a blank becomes "default". The list
  // is left out, and so are apiKey and userSession: their values are as short as the "s" that
  // sizeZ keeps, so it is the name that decides.
  Json expected = {{"auto_update_app", true},
                   {"output_folder", "custom"},
                   {"theme", "dark"},
                   {"volume", "20"},
                   {"name25", "custom"},
                   {"blank", "default"},
                   {"zoom", true},
                   {"a_b", "1"},
                   {"size_z", "s"}};
  EXPECT_EQ(telemetry_prefs(settings), expected);
  Json many = Json::object();
  // All 100 entries would be kept on their own merits, so the 80 below is the limit on their
  // number.
  for (int i = 0; i < 100; ++i) many["k" + std::to_string(i)] = true;
  EXPECT_EQ(telemetry_prefs(many).size(), 80u);
  EXPECT_THROW(telemetry_prefs(Json::array()), std::invalid_argument);
}

TEST(TelemetryPackets, DurationIsWholeAndNeverNegative) {
  // The start is 1000 s after the epoch, which is 00:16:40. An end at 1000.9 gives 0.9 s, cut to
  // 0; one at 999.0, as after a clock set back, gives -1, raised to 0; and 1061.5 gives 61.
  SessionFacts facts{"id", 1000.0, {{"a", 2}}};
  EXPECT_EQ(telemetry_session_packet(facts, nullptr, true, 1000.9)["duration_s"], 0);
  EXPECT_EQ(telemetry_session_packet(facts, nullptr, true, 999.0)["duration_s"], 0);
  Json packet = telemetry_session_packet(facts, nullptr, false, 1061.5);
  EXPECT_EQ(packet["duration_s"], 61);
  EXPECT_EQ(packet["started_at"], "1970-01-01T00:16:40Z");
  EXPECT_EQ(packet["counters"], Json({{"a", 2}}));
  std::vector<std::string> keys;
  // The keys are compared in sequence, so the order of the packet's fields is checked as well as
  // their names.
  for (const auto& [k, v] : packet.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "app_version", "os", "started_at", "duration_s", "clean_exit",
                                            "counters", "prefs"}));
}

TEST(TelemetryMachine, LeavesOutEmptyValues) {
  // With the variable absent there is no session type to tell, and the key itself must be missing,
  // not present with an empty value.
  test::ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
  Json machine = telemetry_machine();
  EXPECT_FALSE(machine.contains("session"));
  EXPECT_TRUE(machine["os_version"].get<std::string>().starts_with("Linux-"));
}

}  // namespace
}  // namespace vesk
