// Telemetry against the backend stand-in: real HTTPS on loopback with a test
// CA, real child processes that start, crash and get killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/core/json_store.h"
#include "app/telemetry/backend_service.h"
#include "app/telemetry/diagnostic_archive.h"
#include "app/telemetry/problem_reports.h"
#include "app/telemetry/telemetry_packets.h"
#include "app/telemetry/telemetry_session.h"
#include "platform/process.h"
#include "tests/support/user_data_dir.h"
#include "tests/telemetry/service_stand_in.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
namespace proc = process;

class TelemetryService : public test::UserDataTest {
 protected:
  void SetUp() override {
    UserDataTest::SetUp();
    telemetry_reset_for_tests();
    fs::create_directories(dir / "home");
  }
  void TearDown() override { telemetry_reset_for_tests(); }

  proc::RunResult child(const std::string& mode, const std::string& program = TELEMETRY_CHILD) {
    proc::SpawnOptions o;
    o.env = {{"HOME", (dir / "home").string()}, {"VESK_DATA_DIR", dir.path().string()}};
    return proc::run_capture({program, mode}, std::chrono::seconds(60), std::nullopt, o);
  }
  // A "start" child that ends cleanly, else what it printed.
  testing::AssertionResult clean_start() {
    proc::RunResult r = child("start");
    if (r.exit_code == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "exit " << r.exit_code << ": " << r.err;
  }
  std::size_t queued() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir / "telemetry" / "pending"), fs::directory_iterator()));
  }
  test::ServiceStandIn service;
};

TEST_F(TelemetryService, RequestsCarryTheKeyAndAsciiJson) {
  Json body = {{"text", "caf\xc3\xa9"}};
  ServiceAnswer answer = service_request("POST", "/functions/v1/report", &body);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.payload, Json({{"accepted", true}}));
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].api_key, "sb_publishable_test");
  EXPECT_EQ(calls[0].authorization, "");
  EXPECT_EQ(calls[0].raw_body, "{\"text\": \"caf\\u00e9\"}");
  service.status = 404;
  EXPECT_EQ(service_request("POST", "/functions/v1/report", &body).status, 404);
  service.stop();
  test::ScopedEnv plain("SUPABASE_URL", "http://127.0.0.1:9");
  EXPECT_EQ(service_request("POST", "/functions/v1/report", &body).status, 0) << "HTTPS only";
}

// An error answer gives its status with its body's object; a redirect that
// would turn the POST into a GET, or lead to another origin (the key would
// go with it), gives its own status and is not followed; a service out of
// reach gives 0 and one warning line naming the path.
TEST_F(TelemetryService, ErrorsRedirectsAndAbsenceAsResults) {
  Json body = {{"kind", "test"}};
  service.status = 404;
  ServiceAnswer refused = service_request("POST", "/functions/v1/report", &body);
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.payload, Json({{"accepted", true}}));
  service.status = 200;
  std::string same = service.origin();
  std::string other_host = std::string(same).replace(same.find("127.0.0.1"), 9, "localhost");
  std::string other_scheme = std::string(same).replace(0, 5, "http");
  const std::pair<int, std::string> redirects[] = {{301, same},       {302, same},       {303, same},
                                                   {307, other_host}, {308, other_host}, {307, other_scheme}};
  for (const auto& [status, origin] : redirects) {
    service.redirect_next(status, origin + "/functions/v1/moved");
    ServiceAnswer moved = service_request("POST", "/functions/v1/report", &body);
    EXPECT_EQ(moved.status, status) << origin;
    EXPECT_EQ(moved.payload, Json({{"accepted", true}})) << origin;
  }
  EXPECT_TRUE(service.calls_to("/functions/v1/moved").empty());
  service.stop();
  std::string before = log();
  EXPECT_EQ(service_request("POST", "/functions/v1/report", &body).status, 0);
  std::string added = log().substr(before.size());
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  EXPECT_NE(added.find("Supabase /functions/v1/report: "), std::string::npos) << added;
}

TEST_F(TelemetryService, ASessionArrivesAsItsPackets) {
  ASSERT_TRUE(clean_start());
  auto sessions = service.calls_to("/functions/v1/telemetry");
  ASSERT_EQ(sessions.size(), 1u);
  const Json& p = sessions[0].body;
  EXPECT_EQ(p["clean_exit"], true);
  EXPECT_EQ(p["counters"], Json({{"download.video", 2}}));
  EXPECT_EQ(p["os"], "linux");
  EXPECT_EQ(p["session_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(TelemetryService, PacketsWaitForTheServiceAndLeaveOnTheNextStart) {
  service.status = 503;
  ASSERT_TRUE(clean_start());
  EXPECT_EQ(queued(), 1u);
  // The start's flush runs beside the session: on a busy machine it comes
  // after the end has queued the packet, which is then refused twice.
  auto refused = service.calls_to("/functions/v1/telemetry");
  ASSERT_GE(refused.size(), 1u);
  ASSERT_LE(refused.size(), 2u);
  service.status = 200;
  ASSERT_TRUE(clean_start());
  auto sessions = service.calls_to("/functions/v1/telemetry");
  ASSERT_EQ(sessions.size(), refused.size() + 2) << "the refused one, then both";
  const Json& waited = sessions[refused.size()].body["session_id"];
  for (const auto& call : refused) EXPECT_EQ(call.body["session_id"], waited);
  EXPECT_NE(sessions.back().body["session_id"], waited);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(TelemetryService, ANativeCrashIsSentByTheNextStart) {
  proc::RunResult crashed = child("segv");
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_NE(crashed.exit_code, 0);  // the sanitizer's own handler ends it
#else
  EXPECT_EQ(crashed.exit_code, -SIGSEGV);
#endif
  EXPECT_TRUE(service.calls_to("/functions/v1/report").empty());
  ASSERT_TRUE(clean_start());
  std::string crash_log = test::read_file(dir / "crash_log.txt");
  EXPECT_NE(crash_log.find("[native]"), std::string::npos);
  auto reports = service.calls_to("/functions/v1/report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body["kind"], "crash");
  EXPECT_NE(reports[0].body["log"].get<std::string>().find("[native]"), std::string::npos);
  auto sessions = service.calls_to("/functions/v1/telemetry");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].body["clean_exit"], false) << "the crashed run's last saved packet";
}

TEST_F(TelemetryService, AFatalFailureIsSentAtOnce) {
  EXPECT_EQ(child("fatal").exit_code, 1);
  auto reports = service.calls_to("/functions/v1/report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body["message"], "std::runtime_error: the window could not be made in ~/x");
  EXPECT_EQ(reports[0].body["source"], "auto");
  EXPECT_EQ(reports[0].body["machine"]["install_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(service.calls_to("/functions/v1/telemetry").size(), 1u) << "its session, unclean";
  EXPECT_FALSE(fs::exists(dir / "telemetry" / "session.json"));
  EXPECT_NE(test::read_file(dir / "crash_log.txt").find("the window could not be made"), std::string::npos);
}

// The hooks' block names the version the telemetry reads: a VERSION that is
// no "X.Y.Z" (though the crash guard's looser rule takes it) shows as "?".
TEST_F(TelemetryService, AFatalFailuresBlockShowsAnUnknownVersionAsAQuestionMark) {
  fs::path app = dir / "app";
  fs::create_directories(app);
  fs::copy_file(TELEMETRY_CHILD, app / "telemetry_child");
  test::write_file(app / "VERSION", "1..2\n");
  EXPECT_EQ(child("fatal", (app / "telemetry_child").string()).exit_code, 1);
  std::string log = test::read_file(dir / "crash_log.txt");
  EXPECT_NE(log.find("] Vesk ?\nstd::runtime_error: the window could not be made"), std::string::npos) << log;
}

TEST_F(TelemetryService, AKillDuringABurstLosesNoEarlierPacket) {
  proc::SpawnOptions o;
  o.argv = {TELEMETRY_CHILD, "burst"};
  o.env = {{"HOME", (dir / "home").string()}, {"VESK_DATA_DIR", dir.path().string()}};
  auto burst = proc::ChildProcess::spawn(o);
  std::string out, err;
  // Let it write a good number of packets, then kill it mid-stream.
  while (std::count(out.begin(), out.end(), '\n') < 200)
    proc::drain_output(*burst, out, err, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  ::kill(burst->pid(), SIGKILL);
  proc::drain_output(*burst, out, err, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  burst.reset();
  // A number printed is a packet whose queueing had returned.
  long last = std::stol(out.substr(out.rfind('\n', out.size() - 2) + 1));
  std::set<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(dir / "telemetry" / "pending")) {
    if (e.path().extension() != ".json") continue;
    std::ifstream in(e.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json packet = parse_json_exact(text);  // every queued file parses
    on_disk.insert(packet["body"]["session_id"].get<std::string>());
  }
  // The newest of them are kept (the next packet may have pushed out one more).
  for (long n = last - static_cast<long>(kTelemetryPendingMax) + 2; n <= last; ++n)
    EXPECT_TRUE(on_disk.contains("burst-" + std::to_string(n))) << n;
  // The one being written when the kill came may be there too, whole.
  EXPECT_LE(on_disk.size(), kTelemetryPendingMax + 1);
  EXPECT_EQ(telemetry_flush(dir.path()), static_cast<int>(on_disk.size()));
  std::multiset<std::string> sent;
  for (const auto& call : service.calls()) sent.insert(call.body["session_id"].get<std::string>());
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), on_disk);
  EXPECT_EQ(sent.size(), on_disk.size()) << "each sent once";
}

TEST_F(TelemetryService, AReportCarriesWhatThePreviewShowed) {
  std::string home = (dir / "home").string();
  {
    std::ofstream log(dir / "app.log", std::ios::app);
    log << "2026-05-01 14:03:22 [INFO] Running: yt-dlp --password hunter2 " << home << "/Videos\n";
  }
  test::write_file(dir / "app_settings.json", "{\"outputFolder\": \"" + home + "/Videos\", \"authToken\": \"t\"}");
  std::string preview = report_log_preview(dir.path(), home);
  Json diagnostics = diagnostic_attachment(dir.path(), home);
  EXPECT_EQ(preview.find("hunter2"), std::string::npos);
  Json result =
      send_user_report(dir.path(), home, "error", "It stopped at " + home, true, nullptr, nullptr, diagnostics);
  EXPECT_EQ(result, Json({{"ok", true}}));
  auto reports = service.calls_to("/functions/v1/report");
  ASSERT_EQ(reports.size(), 1u);
  const Json& body = reports[0].body;
  EXPECT_EQ(body["log"], preview);
  EXPECT_EQ(body["diagnostics"], diagnostics);
  EXPECT_EQ(body["message"], "It stopped at ~");
  EXPECT_EQ(reports[0].raw_body.find(home), std::string::npos);
  EXPECT_EQ(reports[0].raw_body.find("hunter2"), std::string::npos);
  EXPECT_EQ(reports[0].raw_body.find("authToken"), std::string::npos);

  service.status = 503;
  EXPECT_EQ(send_user_report(dir.path(), home, "general", "later", false), Json({{"ok", true}, {"queued", true}}));
  service.status = 401;
  EXPECT_EQ(send_user_report(dir.path(), home, "general", "no", false),
            Json({{"ok", false}, {"error", kReportSendFailed}}));
  EXPECT_EQ(send_user_report(dir.path(), home, "general", "  ", false),
            Json({{"ok", false}, {"error", "Tell us what happened."}}));
  EXPECT_EQ(queued(), 1u);
}

// A 307 or 308 within the service's origin repeats the POST with its body
// and key: a queued packet leaves the queue only once it has arrived whole,
// and a report is sent whole.
TEST_F(TelemetryService, ARedirectWithinTheServiceDeliversTheWholeBody) {
  telemetry_queue(dir.path(), "telemetry", {{"n", 1}});
  service.redirect_next(307, service.origin() + "/functions/v1/moved/telemetry");
  EXPECT_EQ(telemetry_flush(dir.path()), 1);
  EXPECT_EQ(queued(), 0u);
  std::string home = (dir / "home").string();
  service.redirect_next(308, service.origin() + "/functions/v1/moved/report");
  EXPECT_EQ(send_user_report(dir.path(), home, "general", "It stopped", false), Json({{"ok", true}}));
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 4u) << "each request, then its repeat at the new address";
  for (std::size_t repeat : {1u, 3u}) {
    EXPECT_EQ(calls[repeat].path, calls[repeat - 1].path.replace(0, 14, "/functions/v1/moved/"));
    EXPECT_EQ(calls[repeat].method, "POST") << calls[repeat].path;
    EXPECT_EQ(calls[repeat].api_key, "sb_publishable_test") << calls[repeat].path;
    EXPECT_EQ(calls[repeat].raw_body, calls[repeat - 1].raw_body) << calls[repeat].path;
  }
  EXPECT_EQ(calls[1].body, Json({{"n", 1}}));
  EXPECT_EQ(calls[3].body["message"], "It stopped");
}

// What a user's report sends: its kind made "error" or "general", its text
// and context cut, and an error code only when it is a short plain token.
TEST_F(TelemetryService, AReportKeepsWithinItsLimits) {
  std::string home = (dir / "home").string();
  struct Row {
    Json kind, message, error_code, context;
    std::string sent_kind;
    Json sent_message, sent_code;  // null: the key is absent
  };
  const std::string code64 = std::string(61, 'a') + "_.-";
  const Row rows[] = {
      {"error", "m", "E_1.x-y", nullptr, "error", "m", "E_1.x-y"},
      {"general", "m", code64, nullptr, "general", "m", code64},
      {"crash", "m", code64 + "b", nullptr, "general", "m", nullptr},
      {nullptr, "m", "a b", nullptr, "general", "m", nullptr},
      {"Error", "m", "", nullptr, "general", "m", nullptr},
      {"error", "m", 0, nullptr, "error", "m", nullptr},
      {"error", "m", 42, nullptr, "error", "m", "42"},
      {"error", std::string(5000, 'x'), nullptr, nullptr, "error", std::string(4000, 'x'), nullptr},
      {"error", "", nullptr, std::string(500, 'c'), "error", "[" + std::string(300, 'c') + "]", nullptr},
      {"error", " text ", nullptr, "where", "error", "[where]\ntext", nullptr},
  };
  for (const Row& row : rows) {
    Json result = send_user_report(dir.path(), home, row.kind, row.message, false, row.error_code, row.context);
    ASSERT_EQ(result, Json({{"ok", true}})) << row.kind.dump();
    auto reports = service.calls_to("/functions/v1/report");
    ASSERT_FALSE(reports.empty());
    const Json& body = reports.back().body;
    EXPECT_EQ(body["kind"], row.sent_kind) << row.kind.dump();
    EXPECT_EQ(body["message"], row.sent_message) << row.kind.dump();
    if (row.sent_code.is_null()) EXPECT_FALSE(body.contains("error_code")) << row.error_code.dump();
    else EXPECT_EQ(body["error_code"], row.sent_code) << row.error_code.dump();
  }
}

}  // namespace
}  // namespace vesk
