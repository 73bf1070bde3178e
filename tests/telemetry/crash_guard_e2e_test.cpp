// The crash guard in real processes: a child that crashes or throws after
// installing it, the dump it leaves, the next start, and the instant report
// to a loopback HTTPS stand-in of the backend service.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "app/core/curl_module.h"
#include "app/core/json.h"
#include "app/telemetry/crash_log.h"
#include "app/vesk_boot.h"
#include "platform/process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
namespace proc = process;
using test::read_file;
using test::TempDir;
using test::write_file;

// The received reports of the stand-in service.
struct ReportService {
  explicit ReportService(const fs::path& dir, const std::string& alt_names = "IP:127.0.0.1,DNS:localhost")
      : certs(dir / "certs", alt_names), server(certs) {
    server.server().Post("/functions/v1/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      bodies.push_back(req.body);
      api_keys.push_back(req.get_header_value("apikey"));
      content_types.push_back(req.get_header_value("Content-Type"));
      res.status = status;
    });
    server.start();
  }
  // The server stops first: its handler records into the members below.
  ~ReportService() { server.stop(); }
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  test::TestCertificates certs;
  test::LoopbackServer server;
  std::mutex mutex;
  int status = 204;
  std::vector<std::string> bodies, api_keys, content_types;
};

class CrashGuardE2E : public ::testing::Test {
 protected:
  // The child as an installed program: VERSION, vesk.conf, the CA bundle and
  // the module it sends its report with beside it.
  void install_child(const std::string& url, const fs::path& ca) {
    fs::create_directories(dir / "app/lib");
    fs::copy_file(BOOT_CRASH_CHILD, dir / "app/vesk", fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(VESK_TEST_BUILD_DIR) / "lib" / kCurlModuleFile, dir / "app/lib" / kCurlModuleFile,
                  fs::copy_options::overwrite_existing);
    write_file(dir / "app/VERSION", "1.2.3\n");
    write_file(dir / "app/vesk.conf", "# service\nSUPABASE_URL=" + url + "\nSUPABASE_KEY = sb_publishable_test\n");
    if (!ca.empty()) fs::copy_file(ca, dir / "app/cacert.pem", fs::copy_options::overwrite_existing);
  }
  proc::RunResult run(const std::string& mode) {
    proc::SpawnOptions o;
    o.env = {{"HOME", (dir / "home").string()},
             {"XDG_DATA_HOME", (dir / "share").string()},
             {"VESK_DATA_DIR", std::nullopt},
             {"SUPABASE_URL", std::nullopt},
             {"SUPABASE_KEY", std::nullopt}};
    auto r = proc::run_capture({(dir / "app/vesk").string(), mode}, std::chrono::seconds(60), std::nullopt, o);
    last_pid_dump = "";
    return r;
  }
  fs::path data() const { return dir / "share/Vesk"; }
  std::vector<std::string> blocks() { return split_crash_blocks(read_file(data() / "crash_log.txt")); }
  std::vector<fs::path> dumps() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data() / "telemetry"))
      if (e.path().filename().string().starts_with("fault-")) out.push_back(e.path());
    return out;
  }

  TempDir dir;
  std::string last_pid_dump;
};

TEST_F(CrashGuardE2E, SegfaultLeavesADumpThatTheNextStartReports) {
  install_child("", {});
  auto r = run("segv");
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_NE(r.exit_code, 0);  // the sanitizer's own handler, which ours hands the signal on to, ends it
#else
  EXPECT_EQ(r.exit_code, -SIGSEGV) << r.err;
#endif
  auto left = dumps();
  ASSERT_EQ(left.size(), 1u);
  std::string dump = read_file(left[0]);
  EXPECT_TRUE(dump.starts_with("Fatal error: Segmentation fault (signal 11) at address 0x0 in thread ")) << dump;
  EXPECT_NE(dump.find("\n Current thread "), std::string::npos) << dump;
  // The faulting thread is named by its number on the first line and in its own header; its
  // frames begin where the fault happened (the failing function, then main), not in the handler.
  std::smatch head;
  const std::string program = (dir / "app/vesk").string();
  ASSERT_TRUE(
      std::regex_search(dump, head, std::regex(R"(^Fatal error: [^\n]* in thread (\d+)\n Current thread (\d+) )")))
      << dump;
  EXPECT_EQ(head[1], head[2]);
  std::size_t frames = dump.find('\n', head.position(0) + head.length(0)) + 1;
  std::size_t second = dump.find('\n', frames) + 1;
  EXPECT_TRUE(dump.compare(frames, program.size() + 5, "    " + program + "(") == 0) << dump;
  EXPECT_TRUE(dump.compare(second, program.size() + 5, "    " + program + "(") == 0) << dump;
  EXPECT_NE(dump.find("[vesk] (most recent call first):\n    "), std::string::npos) << dump;
  EXPECT_NE(dump.find(" [worker] (most recent call first):\n    "), std::string::npos) << dump;

  // A start after a clean run deletes the dump unread; after an unclean one
  // (the session marker is still there) it becomes a native block.
  write_file(data() / "telemetry/session.json", "{}");
  r = run("clean");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(dumps().empty());  // collected, and the clean run removed its own
  auto found = blocks();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find(" [native] Vesk 1.2.3\n"), std::string::npos) << found[0];
  std::string last_line = found[0].substr(found[0].rfind('\n', found[0].size() - 2) + 1);
  EXPECT_TRUE(last_line.starts_with("Fatal error: Segmentation fault")) << found[0];
}

TEST_F(CrashGuardE2E, ExceptionAtLoadIsLoggedAndReported) {
  ReportService service(dir.path());
  install_child(service.server.origin(), service.certs.ca_cert);
  fs::create_directories(data() / "telemetry");
  write_file(data() / "telemetry/state.json", "{\"install_id\": \"abc-123\", \"crash_log_size\": 0, \"other\": 1}");

  auto r = run("throw");
  EXPECT_EQ(r.exit_code, -SIGABRT);
  // The runtime's own handler still printed the exception.
  EXPECT_NE(r.err.find("cannot load"), std::string::npos) << r.err;

  auto found = blocks();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find(" [boot] Vesk 1.2.3\nTraceback (most recent call last):\n"), std::string::npos) << found[0];
  std::string home = (dir / "home").string();
  EXPECT_TRUE(found[0].ends_with("\nstd::runtime_error: cannot load " + home + "/lib/libmissing.so\n")) << found[0];

  ASSERT_EQ(service.bodies.size(), 1u);
  Json report = Json::parse(service.bodies[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "kind", "app_version", "os", "machine", "message", "log"}));
  EXPECT_EQ(report["source"], "auto");
  EXPECT_EQ(report["kind"], "crash");
  EXPECT_EQ(report["app_version"], "1.2.3");
  EXPECT_EQ(report["os"], "linux");
  EXPECT_EQ(report["machine"], (Json{{"install_id", "abc-123"}}));
  EXPECT_EQ(report["message"], "std::runtime_error: cannot load ~/lib/libmissing.so");
  EXPECT_EQ(report["log"].get<std::string>().find(home), std::string::npos);
  EXPECT_EQ(service.api_keys[0], "sb_publishable_test");
  EXPECT_EQ(service.content_types[0], "application/json");

  // Accepted: the whole crash log counts as reported; the rest of the state is kept.
  Json state = Json::parse(read_file(data() / "telemetry/state.json"));
  EXPECT_EQ(state["crash_log_size"], fs::file_size(data() / "crash_log.txt"));
  EXPECT_EQ(state["install_id"], "abc-123");
  EXPECT_EQ(state["other"], 1);

  // The abort after the recorded exception left an empty dump: no second report.
  write_file(data() / "telemetry/session.json", "{}");
  run("clean");
  EXPECT_EQ(blocks().size(), 1u);
}

TEST_F(CrashGuardE2E, RefusedOrImpossibleReportsLeaveTheStateAlone) {
  struct Case {
    std::string name;
    int status;
    bool server_url;
    bool trusted;
    std::size_t received;
    bool reports_off = false;
    bool names_another_host = false;
  };
  const Case cases[] = {
      {"server error", 500, true, true, 1},
      {"bad request", 400, true, true, 1},
      {"untrusted certificate", 204, true, false, 0},
      {"no service address", 204, false, true, 0},
      {"reports turned off", 204, true, true, 0, true},
      {"trusted certificate of another host", 204, true, true, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other_ca_dir;
    ReportService service(dir / c.name, c.names_another_host ? "DNS:elsewhere.test" : "IP:127.0.0.1,DNS:localhost");
    service.status = c.status;
    test::TestCertificates other(other_ca_dir.path());
    install_child(c.server_url ? service.server.origin() : "", c.trusted ? service.certs.ca_cert : other.ca_cert);
    fs::create_directories(data() / "telemetry");
    write_file(data() / "telemetry/state.json", "{\"crash_log_size\": 3}");
    fs::remove(data() / "app_settings.json");  // each case starts with reports on
    if (c.reports_off) write_file(data() / "app_settings.json", "{\"telemetryEnabled\": false}");
    run("throw");
    EXPECT_EQ(service.bodies.size(), c.received);
    EXPECT_EQ(read_file(data() / "telemetry/state.json"), "{\"crash_log_size\": 3}");
    EXPECT_FALSE(blocks().empty());  // the block is written in every case
  }
}

// The report as the guard sends it, from a data folder whose telemetry
// folder something removed while the program ran: an accepted report still
// records the crash log's size, in a folder made again.
TEST_F(CrashGuardE2E, AnAcceptedReportRecordsTheLogSizeInAFolderMadeAgain) {
  ReportService service(dir.path());
  fs::path d = dir / "data";
  fs::create_directories(d);
  write_file(d / "crash_log.txt", "=== block\n");
  vesk_boot::ReportEndpoint endpoint{service.server.origin(), "sb_publishable_test", service.certs.ca_cert};
  EXPECT_TRUE(vesk_boot::send_crash_report(d, "=== block\n", "std::runtime_error: x", endpoint));
  ASSERT_EQ(service.bodies.size(), 1u);
  EXPECT_EQ(Json::parse(service.bodies[0])["machine"], Json::object());  // no state, no install id
  Json state = Json::parse(read_file(d / "telemetry/state.json"));
  EXPECT_EQ(state, (Json{{"crash_log_size", fs::file_size(d / "crash_log.txt")}}));
}

TEST_F(CrashGuardE2E, ApplicationHooksRecordThreadAndMainFailures) {
  install_child("", {});
  auto r = run("thread-failure");
  EXPECT_EQ(r.exit_code, 0) << r.err;  // only the thread ended
  EXPECT_EQ(r.out, "still running\n");
  r = run("main-failure");
  EXPECT_EQ(r.exit_code, -SIGABRT);
  auto found = blocks();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].find(" [thread pool] Vesk 1.2.3\nstd::out_of_range: index 7\n"), std::string::npos) << found[0];
  EXPECT_NE(found[1].find(" [main] Vesk 1.2.3\nTraceback (most recent call last):\n"), std::string::npos) << found[1];
  EXPECT_TRUE(found[1].ends_with("\nstd::logic_error: the window could not be made\n")) << found[1];
}

}  // namespace
}  // namespace vesk
