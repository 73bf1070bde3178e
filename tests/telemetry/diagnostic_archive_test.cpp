/*
 * Builds real diagnostic zips from a test data folder and reads them back with the unzip and
 * zipinfo programs, which must be installed. Logs, history, settings and system facts go in with
 * secrets planted, and the members are then searched for any that remain. Other tests cover log
 * entries that can't be read or aren't regular files, the masking done when a log line is written
 * as against when it leaves, and the limits on failures and log size. Times are passed in as a
 * fixed std::tm, so archive names can be compared exactly.
 */
#include "app/telemetry/diagnostic_archive.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/json_parse.h"
#include "app/telemetry/problem_reports.h"
#include "platform/process.h"
#include "tests/support/file_modes.h"
#include "tests/support/quoted_secrets.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// What the scrubber must take out, written the way the program logs it.
constexpr const char* kSecrets[] = {"/home/alice", "alice", "hunter2", "abc.def.ghi", "cookievalue", "personaltoken"};

// Each line needs a different rule: options and a link's query, an authorization header, a
// Netscape cookie line, and a user name standing apart from its path.
std::string secret_log() {
  return "2026-05-01 14:03:22 [INFO] Running: yt-dlp --password hunter2 --cookies /home/alice/c.txt "
         "https://www.instagram.com/p/x/?igsh=personaltoken\n"
         "2026-05-01 14:03:23 [INFO] Authorization: Bearer abc.def.ghi\n"
         ".instagram.com\tTRUE\t/\tTRUE\t1999999999\tsessionid\tcookievalue\n"
         "2026-05-01 14:03:24 [INFO] user alice saved /home/alice/Videos/a.mp4\n";
}

// With "-p" the content goes to standard output: one member if it is named, otherwise all of them
// joined together.
std::string unzip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"unzip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return process::run_capture(argv).out;
}

class DiagnosticArchive : public test::UserDataTest {};

TEST_F(DiagnosticArchive, HoldsTheMembersCleaned) {
  // Under a strict umask the file could come out as 0600 by luck; here the mode has to be set by
  // the code that writes the zip.
  test::OpenUmask umask;
  test::write_file(dir / "app.log.1", secret_log());
  test::write_file(dir / "crash_log.txt",
                   "=== 2026-05-01T14:03:22 [main] Vesk 1.2.3\nstd::runtime_error: /home/alice/x\n");
  // A folder whose name looks like a rotated log; the listing below must not contain it.
  fs::create_directories(dir / "app.log.old");
  // The successful and the cancelled entry are not failures, so two of four remain. The last one
  // has a text where errorDetail is otherwise an object, and must be kept without a code.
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
  // tm counts years from 1900 and months from 0, so 126 and 4 mean May 2026.
  now.tm_year = 126, now.tm_mon = 4, now.tm_mday = 1, now.tm_hour = 14, now.tm_min = 3, now.tm_sec = 22;
  fs::path out = dir / "out";
  fs::path zip = build_diagnostic_report(out, dir.path(), "/home/alice", system, now);
  EXPECT_EQ(zip.filename(), "Vesk diagnostic 2026-05-01 140322.zip");
  EXPECT_EQ(test::mode_of(zip), 0600u);  // it holds logs
  // The same time gives the same name, so the second zip must get a number instead of replacing
  // the first.
  EXPECT_EQ(build_diagnostic_report(out, dir.path(), "/home/alice", system, now).filename(),
            "Vesk diagnostic 2026-05-01 140322 (2).zip");

  std::string listing = process::run_capture({"zipinfo", "-1", zip.string()}).out;
  // The program's own log may or may not exist by now, and both are accepted.
  std::string main_log = fs::exists(dir / "app.log") ? "logs/app.log\n" : "";
  // The comparison covers the order of the members as well as their names.
  EXPECT_EQ(listing, main_log +
                         "logs/app.log.1\nlogs/crash_log.txt\nrecent_failures.json\nsettings.json\n"
                         "system.json\ngpu.json\nREADME.txt\n");
  EXPECT_NE(process::run_capture({"zipinfo", "-v", zip.string()}).out.find("deflated"), std::string::npos);
  // All members are searched as one text, so a secret is found whichever member holds it.
  std::string all = unzip({"-p", zip.string()});
  for (const char* secret : kSecrets) EXPECT_EQ(all.find(secret), std::string::npos) << secret;

  Json failures = parse_json_exact(unzip({"-p", zip.string(), "recent_failures.json"}));
  // The entries are indexed below, so a wrong count has to stop the test here.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0]["origin"], "app");
  EXPECT_EQ(failures[0]["code"], "E403");
  // Comes from errorDetail.lastError, not from the shorter "HTTP 403" in error, and is cleaned on
  // the way.
  EXPECT_EQ(failures[0]["raw_error"], "--password ***");
  EXPECT_FALSE(failures[1].contains("code"));
  EXPECT_EQ(failures[1]["input"], "~/b.mp4");
  // The settings lose the apiKey member entirely, so the result equals an object with one member.
  EXPECT_EQ(parse_json_exact(unzip({"-p", zip.string(), "settings.json"})), Json({{"outputFolder", "~/Videos"}}));
  Json system_member = parse_json_exact(unzip({"-p", zip.string(), "system.json"}));
  EXPECT_TRUE(system_member["gpu"].contains("probed_this_session"));
  EXPECT_EQ(system_member["app"]["folder"], "~/Apps");
  // gpu.json has its members even when there is nothing to tell: null for the cache and an empty
  // list for the fallbacks. The session's probes stay in system.json.
  EXPECT_EQ(parse_json_exact(unzip({"-p", zip.string(), "gpu.json"})),
            Json({{"probe_cache", nullptr}, {"cpu_fallbacks", Json::array()}}));
  std::string readme = unzip({"-p", zip.string(), "README.txt"});
  EXPECT_TRUE(readme.starts_with("Vesk - diagnostic report\nCreated 2026-05-01 14:03:22\n\n")) << readme;
  // No file with the temporary ".part" name may be left beside the finished zip.
  EXPECT_FALSE(fs::exists(zip.string() + ".part"));
}

// Root reads every file a permission would hide, so the log folder gets
// what root cannot read either: a log name linked to a kernel file that
// cannot be read (a regular file by its status; its read fails) has its
// error in ".unreadable.txt", the home folder shown as "~". A FIFO (which
// would block the read for ever), a socket, a dangling link and a folder
// are not regular files and are left out.
// Secrets in every quoted and listed form: the log masks them as they are
// written, and a log from before (written unmasked) loses them on the way
// into the zip and into a report.
TEST_F(DiagnosticArchive, QuotedSecretsStayOutOfTheLogTheZipAndTheReport) {
  // Collects the same lines unmasked, since app_log() already cleans what passes through it.
  std::string older;
  for (const test::PlantedSecretLine& line : test::planted_secret_lines()) {
    app_log().info(line.text);
    older += "2026-05-01 14:03:22 [INFO] " + line.text + "\n";
  }
  std::string log = test::read_file(dir / "app.log");
  for (const test::PlantedSecretLine& line : test::planted_secret_lines()) {
    // Eight characters from the mark on tell this line's secret from the others. A line without
    // the mark would make substr throw, so a faulty table can't pass unnoticed.
    std::string planted = line.text.substr(line.text.find(test::kPlantedSecretMark), 8);
    // Lines without in_log are not required to be masked at writing; the zip and the report below
    // must still clean them.
    if (line.in_log) {
      EXPECT_EQ(log.find(planted), std::string::npos) << line.text << "\n" << log;
    }
  }
  test::write_file(dir / "app.log.1", older);
  // Both the rotated and the main log now hold unmasked lines, so cleaning at writing time can't
  // be what makes the next checks pass.
  test::write_file(dir / "app.log", log + older);
  std::tm now{};
  fs::path zip = build_diagnostic_report(dir / "out", dir.path(), "/home/alice", Json::object(), now);
  std::string all = unzip({"-p", zip.string()});
  // Shows that the lines reached the zip at all; without it, an archive with no logs would pass
  // the search for the mark.
  EXPECT_NE(all.find("--password ***"), std::string::npos) << all;
  EXPECT_EQ(all.find(test::kPlantedSecretMark), std::string::npos) << all;
  std::string preview = report_log_preview(dir.path(), "/home/alice");
  EXPECT_NE(preview.find("PASSWORD=***"), std::string::npos) << preview;
  EXPECT_EQ(preview.find(test::kPlantedSecretMark), std::string::npos) << preview;
}

TEST_F(DiagnosticArchive, ALogThatCannotBeReadLeavesItsErrorAndOddEntriesAreLeftOut) {
  test::write_file(dir / "app.log.1", "first log\n");
  fs::create_symlink("/proc/self/mem", dir / "app.log.2");
  // is_regular_file follows the link. If it were false here, the entry would be left out like the
  // FIFO and no read error would ever arise.
  ASSERT_TRUE(fs::is_regular_file(dir / "app.log.2"));
  ASSERT_EQ(::mkfifo((dir / "app.log.fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "gone", dir / "app.log.dangling");
  fs::create_directories(dir / "app.log.old");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "app.log.sock").string();
  // sun_path is a fixed array and needs room for the final zero too, hence "less than". A very
  // long temporary path fails here instead of being copied past the end.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // bind is what creates the socket's entry in the folder; nothing has to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  std::tm now{};
  now.tm_year = 126, now.tm_mon = 4, now.tm_mday = 1;
  // The data folder is passed as the home folder too, so the path inside the error text must come
  // out as "~/app.log.2".
  fs::path zip = build_diagnostic_report(dir / "out", dir.path(), dir.path().string(), Json::object(), now);
  ::close(sock);

  std::string listing = process::run_capture({"zipinfo", "-1", zip.string()}).out;
  std::string main_log = fs::exists(dir / "app.log") ? "logs/app.log\n" : "";
  EXPECT_EQ(listing, main_log +
                         "logs/app.log.1\nlogs/app.log.2.unreadable.txt\nrecent_failures.json\nsettings.json\n"
                         "system.json\ngpu.json\nREADME.txt\n");
  EXPECT_EQ(unzip({"-p", zip.string(), "logs/app.log.1"}), "first log\n");
  std::string error = unzip({"-p", zip.string(), "logs/app.log.2.unreadable.txt"});
  EXPECT_NE(error.find("~/app.log.2"), std::string::npos) << error;
  EXPECT_EQ(error.find(dir.path().string()), std::string::npos) << error;
  // Compared with the system's own wording for the code, not with a fixed phrase.
  EXPECT_NE(error.find(std::strerror(EINVAL)), std::string::npos) << error;
}

TEST_F(DiagnosticArchive, KeepsTheFirstFailuresUpToTheLimit) {
  Json history = Json::array();
  // Makes two failures more than fit, numbered from 0, so 20 and 21 are the ones to be cut.
  for (std::size_t i = 0; i < kDiagFailuresMax + 2; ++i)
    history.push_back(Json{{"input", "failure " + std::to_string(i)}, {"error", "HTTP 403"}});
  // Put in front to show that a success takes up none of the places: the first entry kept is still
  // "failure 0".
  history.insert(history.begin(), Json{{"success", true}, {"input", "ok"}});
  Json kept = diag_failures(history, "/home/alice");
  // The number is written out on purpose of the check: a changed kDiagFailuresMax fails here
  // instead of moving the expectation along with it.
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front()["input"], "failure 0");
  EXPECT_EQ(kept.back()["input"], "failure 19");
  EXPECT_EQ(diag_failures(history, "/home/alice", 1).size(), 1u);
}

TEST_F(DiagnosticArchive, TakesTheEndOfALongLog) {
  std::string log(6 * 1024 * 1024, 'a');
  // Overwrites the last four bytes in place, so the log stays at exactly 6 MiB.
  log.replace(log.size() - 4, 4, "tail");
  test::write_file(dir / "app.log", log);
  // 5 << 20 is 5242880 bytes, one MiB less than the file holds. The log for a report is cut much
  // shorter, to 30000.
  EXPECT_EQ(diag_read_tail(dir / "app.log").size(), std::size_t{5} << 20);
  EXPECT_EQ(telemetry_log_tail(dir.path(), "/home/alice", std::nullopt).size(), 30000u) << "a report's log";
  EXPECT_EQ(diag_read_tail(dir / "app.log", 4), "tail");
  // A limit of 0 means nothing, not "no limit".
  EXPECT_EQ(diag_read_tail(dir / "app.log", 0), "");
  // A missing file is an error for the caller to handle, unlike an empty tail.
  EXPECT_THROW(diag_read_tail(dir / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace vesk
