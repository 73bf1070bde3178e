#include "app/telemetry/diagnostic_archive.h"

#include <gtest/gtest.h>

#include "app/core/json_parse.h"
#include "platform/process.h"
#include "tests/support/file_modes.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// What the scrubber must take out, written the way the program logs it.
constexpr const char* kSecrets[] = {"/home/alice", "alice", "hunter2", "abc.def.ghi", "cookievalue", "personaltoken"};

std::string secret_log() {
  return "2026-05-01 14:03:22 [INFO] Running: yt-dlp --password hunter2 --cookies /home/alice/c.txt "
         "https://www.instagram.com/p/x/?igsh=personaltoken\n"
         "2026-05-01 14:03:23 [INFO] Authorization: Bearer abc.def.ghi\n"
         ".instagram.com\tTRUE\t/\tTRUE\t1999999999\tsessionid\tcookievalue\n"
         "2026-05-01 14:03:24 [INFO] user alice saved /home/alice/Videos/a.mp4\n";
}

std::string unzip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"unzip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return process::run_capture(argv).out;
}

class DiagnosticArchive : public test::UserDataTest {};

TEST_F(DiagnosticArchive, HoldsTheMembersCleaned) {
  test::OpenUmask umask;
  test::write_file(dir / "app.log.1", secret_log());
  test::write_file(dir / "crash_log.txt",
                   "=== 2026-05-01T14:03:22 [main] Vesk 1.2.3\nstd::runtime_error: /home/alice/x\n");
  fs::create_directories(dir / "app.log.old");
  test::write_file(dir / "history.json",
                   R"([{"success": true, "input": "ok"},
                       {"cancelled": true, "input": "stopped"},
                       {"date": "d", "type": "video", "input": "https://x.test/v", "error": "HTTP 403",
                        "errorDetail": {"code": "E403", "lastError": "--password hunter2"}, "command": "yt-dlp"},
                       {"input": "/home/alice/b.mp4", "errorDetail": "text"}])");
  test::write_file(dir / "app_settings.json", R"({"apiKey": "k", "outputFolder": "/home/alice/Videos"})");
  Json system = {{"app", {{"version", "1.2.3"}, {"folder", "/home/alice/Apps"}}},
                 {"gpu", {{"probed_this_session", {{"h264_nvenc", {{"ok", false}}}}}}}};
  std::tm now{};
  now.tm_year = 126, now.tm_mon = 4, now.tm_mday = 1, now.tm_hour = 14, now.tm_min = 3, now.tm_sec = 22;
  fs::path out = dir / "out";
  fs::path zip = build_diagnostic_report(out, dir.path(), "/home/alice", system, now);
  EXPECT_EQ(zip.filename(), "Vesk diagnostic 2026-05-01 140322.zip");
  EXPECT_EQ(test::mode_of(zip), 0600u);  // it holds logs
  EXPECT_EQ(build_diagnostic_report(out, dir.path(), "/home/alice", system, now).filename(),
            "Vesk diagnostic 2026-05-01 140322 (2).zip");

  std::string listing = process::run_capture({"zipinfo", "-1", zip.string()}).out;
  std::string main_log = fs::exists(dir / "app.log") ? "logs/app.log\n" : "";
  EXPECT_EQ(listing, main_log +
                         "logs/app.log.1\nlogs/crash_log.txt\nrecent_failures.json\nsettings.json\n"
                         "system.json\ngpu.json\nREADME.txt\n");
  EXPECT_NE(process::run_capture({"zipinfo", "-v", zip.string()}).out.find("deflated"), std::string::npos);
  std::string all = unzip({"-p", zip.string()});
  for (const char* secret : kSecrets) EXPECT_EQ(all.find(secret), std::string::npos) << secret;

  Json failures = parse_json_exact(unzip({"-p", zip.string(), "recent_failures.json"}));
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0]["origin"], "app");
  EXPECT_EQ(failures[0]["code"], "E403");
  EXPECT_EQ(failures[0]["raw_error"], "--password ***");
  EXPECT_FALSE(failures[1].contains("code"));
  EXPECT_EQ(failures[1]["input"], "~/b.mp4");
  EXPECT_EQ(parse_json_exact(unzip({"-p", zip.string(), "settings.json"})), Json({{"outputFolder", "~/Videos"}}));
  Json system_member = parse_json_exact(unzip({"-p", zip.string(), "system.json"}));
  EXPECT_TRUE(system_member["gpu"].contains("probed_this_session"));
  EXPECT_EQ(system_member["app"]["folder"], "~/Apps");
  EXPECT_EQ(parse_json_exact(unzip({"-p", zip.string(), "gpu.json"})),
            Json({{"probe_cache", nullptr}, {"cpu_fallbacks", Json::array()}}));
  std::string readme = unzip({"-p", zip.string(), "README.txt"});
  EXPECT_TRUE(readme.starts_with("Vesk - diagnostic report\nCreated 2026-05-01 14:03:22\n\n")) << readme;
  EXPECT_FALSE(fs::exists(zip.string() + ".part"));
}

TEST_F(DiagnosticArchive, KeepsTheFirstFailuresUpToTheLimit) {
  Json history = Json::array();
  for (std::size_t i = 0; i < kDiagFailuresMax + 2; ++i)
    history.push_back(Json{{"input", "failure " + std::to_string(i)}, {"error", "HTTP 403"}});
  history.insert(history.begin(), Json{{"success", true}, {"input", "ok"}});
  Json kept = diag_failures(history, "/home/alice");
  ASSERT_EQ(kept.size(), kDiagFailuresMax);
  EXPECT_EQ(kept.front()["input"], "failure 0");
  EXPECT_EQ(kept.back()["input"], "failure " + std::to_string(kDiagFailuresMax - 1));
  EXPECT_EQ(diag_failures(history, "/home/alice", 1).size(), 1u);
}

TEST_F(DiagnosticArchive, TakesTheEndOfALongLog) {
  std::string log(6 * 1024 * 1024, 'a');
  log.replace(log.size() - 4, 4, "tail");
  test::write_file(dir / "app.log", log);
  EXPECT_EQ(diag_read_tail(dir / "app.log").size(), kDiagLogMaxBytes);
  EXPECT_EQ(diag_read_tail(dir / "app.log", 4), "tail");
  EXPECT_EQ(diag_read_tail(dir / "app.log", 0), "");
  EXPECT_THROW(diag_read_tail(dir / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace vesk
