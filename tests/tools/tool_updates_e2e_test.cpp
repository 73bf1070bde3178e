// The tool update commands with their records, against fake self-updating
// scripts in the persistent tool folder and Debian's real yt-dlp and
// gallery-dl; and the busy check against real child processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "app/core/json_store.h"
#include "app/core/packaged_build.h"
#include "app/tools/tool_update_commands.h"
#include "app/tools/update_records.h"
#include "platform/process.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::write_executable;
using test::write_file;

// Runs the update and version commands against programs that really start, and checks both the
// Json reply and the record file left behind. The ToolUpdates fixture redirects the folders, PATH
// and overrides; a test then places a shell script, calls a command and reads the record through
// update_state_file. Script and test share small files beside the script, so the version reported
// can differ from what the update prints. BusyCheck instead starts copies of sleep under other
// names as descendants of the test process, and each case must stop its own before the next one
// looks.
const std::regex kCheckTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?)");

// A fake yt-dlp: "-U" runs `update` (shell), "--version" prints the file
// "version" beside it (exit 1 when it is missing).
void fake_ytdlp(const fs::path& dir, const std::string& update) {
  // The update text is pasted into the script unquoted and runs in the same shell, so it can use
  // $d for the script's folder, and its exit code becomes that of the whole "-U" run.
  write_executable(dir / "yt-dlp",
                   "#!/bin/sh\nd=$(dirname \"$0\")\n"
                   "if [ \"$1\" = -U ]; then\n" +
                       update +
                       "\nfi\n"
                       "if [ \"$1\" = --version ]; then [ -f \"$d/version\" ] || exit 1; cat \"$d/version\"; fi\n");
}

class ToolUpdates : public ::testing::Test {
 protected:
  // Must stay the first member: the PATH value below is built from its temporary folder, and
  // members are initialised in the order of declaration.
  test::ToolFolders folders;
  // The "empty" folder is never created, so it offers no tools. The system folders stay because
  // the scripts call dirname and cat, and one test wants Debian's own tools.
  ScopedEnv path{"PATH", (folders.tmp / "empty").string() + ":/usr/bin:/bin"};
  // An override left over from the caller's environment would make the update commands refuse to
  // run, as OverridesAndMissingTools shows.
  ScopedEnv no_yt{"VESK_YTDLP_BIN", std::nullopt};
  ScopedEnv no_gdl{"VESK_GALLERY_DL_BIN", std::nullopt};
  ScopedPackagedBuild dev{false};

  Json record(const char* tool) { return read_json_file_safe(update_state_file(tool), Json(nullptr)); }
};

TEST_F(ToolUpdates, YtdlpSelfUpdateWritesItsRecord) {
  fake_ytdlp(folders.bin,
             "echo 'Updating...'; echo 'Updated yt-dlp to 2099.01.01'; echo 2099.01.01 > \"$d/version\"; "
             "echo 'a warning' >&2; exit 0");
  write_file(folders.bin / "version", "2020.01.01\n");
  Json r = update_ytdlp_command();
  ASSERT_TRUE(r["ok"]) << r.dump();
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  // Comparing vectors checks the order of the keys as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "stdout", "stderr", "updated", "version", "last_check"}));
  EXPECT_EQ(r["stdout"], "Updating...\nUpdated yt-dlp to 2099.01.01\n");
  EXPECT_EQ(r["stderr"], "a warning\n");
  EXPECT_TRUE(r["updated"]);
  EXPECT_EQ(r["version"], "2099.01.01");
  // The fraction is optional in the pattern because format_local_iso leaves it out when the
  // microseconds are zero.
  EXPECT_TRUE(std::regex_match(r["last_check"].get<std::string>(), kCheckTime)) << r["last_check"];
  // The record is compared as text, so its two-space indent, key order and lack of a final newline
  // are all fixed here.
  EXPECT_EQ(test::read_file(update_state_file("yt-dlp")),
            "{\n  \"last_check\": \"" + r["last_check"].get<std::string>() + "\",\n  \"version\": \"2099.01.01\"\n}");
  Json v = ytdlp_version_command();
  EXPECT_EQ(v, (Json{{"ok", true}, {"version", "2099.01.01"}, {"last_check", r["last_check"]}}));
}

TEST_F(ToolUpdates, YtdlpOutcomesTable) {
  struct Case {
    const char* what;
    std::string update;
    bool has_version;
    // Also picks the branch in the loop: a null error means the reply must be ok, any other value
    // is the exact error text.
    Json want_error;  // null: ok
    bool updated;
    Json version;
  };
  // A failure reports stderr when there is some, so "out" is dropped in the third case, and falls
  // back to stdout otherwise. The updated flag follows the printed text, not a version compare: in
  // the last case no version can be read before or after, yet it is true.
  const Case cases[] = {
      {"already current", "echo 'yt-dlp is up to date (2099.01.01)'; exit 0", true, nullptr, false, "2099.01.01"},
      {"failure on stdout only", "echo 'ERROR: no network'; exit 1", true,
       "Failed to update yt-dlp:\nERROR: no network\n", false, nullptr},
      {"failure on stderr", "echo out; echo 'ERROR: refused' >&2; exit 2", true,
       "Failed to update yt-dlp:\nERROR: refused\n", false, nullptr},
      {"no version afterwards", "echo 'Updated yt-dlp to 1'; exit 0", false, nullptr, true, nullptr},
  };
  for (const auto& c : cases) {
    fs::remove(update_state_file("yt-dlp"));
    // An old record is put in place so that a failed update can be seen to leave it alone, and a
    // successful one to replace it.
    write_file(update_state_file("yt-dlp"), R"({"last_check": "2001-01-01T00:00:00", "version": "old"})");
    fake_ytdlp(folders.bin, c.update);
    // The previous case may have left this file, which would give the "no version afterwards" case
    // a version.
    fs::remove(folders.bin / "version");
    if (c.has_version) write_file(folders.bin / "version", "2099.01.01\n");
    Json r = update_ytdlp_command();
    if (!c.want_error.is_null()) {
      EXPECT_EQ(r, (Json{{"ok", false}, {"error", c.want_error}})) << c.what;
      EXPECT_EQ(record("yt-dlp")["version"], "old") << c.what;
      continue;
    }
    ASSERT_TRUE(r["ok"]) << c.what << r.dump();
    EXPECT_EQ(r["updated"], c.updated) << c.what;
    EXPECT_EQ(r["version"], c.version) << c.what;
    EXPECT_EQ(record("yt-dlp")["version"], c.version) << c.what;
    EXPECT_EQ(record("yt-dlp")["last_check"], r["last_check"]) << c.what;
  }
}

TEST_F(ToolUpdates, OverridesAndMissingTools) {
  {
    // The override names a file that does not exist, yet the update answers with the refusal and
    // not with "not found": the override is checked first. The version command has no such refusal
    // and reports the missing binary.
    ScopedEnv yt("VESK_YTDLP_BIN", (folders.tmp / "missing").string());
    EXPECT_EQ(update_ytdlp_command()["error"], "yt-dlp is a test binary (VESK_YTDLP_BIN): update refused");
    EXPECT_EQ(ytdlp_version_command()["error"], "yt-dlp binary not found");
    ScopedEnv gdl("VESK_GALLERY_DL_BIN", "/x");
    EXPECT_EQ(update_gallery_dl_command()["error"],
              "gallery-dl is a test binary (VESK_GALLERY_DL_BIN): update refused");
  }
  // Now the overrides are gone and PATH holds only the folder that does not exist, so Debian's
  // tools cannot be found either.
  ScopedEnv nothing("PATH", (folders.tmp / "empty").string());
  EXPECT_EQ(update_ytdlp_command(), (Json{{"ok", false}, {"error", "yt-dlp binary not found"}}));
  EXPECT_EQ(ytdlp_version_command()["error"], "yt-dlp binary not found");
  EXPECT_EQ(update_gallery_dl_command()["error"], "gallery-dl binary not found");
  EXPECT_FALSE(fs::exists(update_state_file("yt-dlp")));
}

TEST_F(ToolUpdates, FailedRecordWriteStillSucceeds) {
  fake_ytdlp(folders.bin, "echo 'Updated yt-dlp to 3'; echo 3 > \"$d/version\"; exit 0");
  // A directory under the temporary name blocks the write even when the tests run as root, which
  // removed permissions would not do.
  fs::create_directories(update_state_file("yt-dlp").string() + ".tmp");  // the write cannot happen
  Json r = update_ytdlp_command();
  EXPECT_TRUE(r["ok"]);
  EXPECT_TRUE(r["last_check"].is_string());
  EXPECT_FALSE(fs::exists(update_state_file("yt-dlp")));
  // The reply above took its time from the run itself, whereas this command reads the record, and
  // there is none.
  EXPECT_EQ(ytdlp_version_command()["last_check"], nullptr);
}

TEST_F(ToolUpdates, YtdlpInAFolderNamedYtdlpStillUpdatesItselfOnLinux) {
  fs::path dir = folders.tmp / "opt" / "yt-dlp";
  fake_ytdlp(dir, "echo 'Updated yt-dlp to 5'; echo 5 > \"$d/version\"; exit 0");
  // The persistent tool folder holds no yt-dlp here, so the search goes on to PATH, where this
  // folder stands before /usr/bin and hides Debian's copy.
  ScopedEnv p("PATH", dir.string() + ":/usr/bin:/bin");
  Json r = update_ytdlp_command();
  EXPECT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["version"], "5");
}

TEST_F(ToolUpdates, DebianYtdlpAndGalleryDl) {
  // Development run, nothing in the tool folders: the system's tools.
  Json v = ytdlp_version_command();
  ASSERT_TRUE(v["ok"]) << v.dump();
  // The open end of the pattern allows a further part after the date.
  EXPECT_TRUE(std::regex_match(v["version"].get<std::string>(), std::regex(R"(\d{4}\.\d{2}\.\d{2}.*)")));
  EXPECT_EQ(v["last_check"], nullptr);
  // Offline, the real self-update fails and says why; no record is written.
  Json u = update_ytdlp_command();
  EXPECT_FALSE(u["ok"]);
  EXPECT_TRUE(u["error"].get<std::string>().starts_with("Failed to update yt-dlp:\n")) << u.dump();
  // Longer than the heading alone, so some reason from the tool follows it; its wording is left
  // open.
  EXPECT_GT(u["error"].get<std::string>().size(), std::string("Failed to update yt-dlp:\n").size());
  EXPECT_FALSE(fs::exists(update_state_file("yt-dlp")));
  // Debian's gallery-dl has no "-U": its usage error comes back.
  Json g = update_gallery_dl_command();
  EXPECT_FALSE(g["ok"]);
  EXPECT_TRUE(g["error"].get<std::string>().starts_with(
      "Failed to update gallery-dl:\nThis gallery-dl cannot update itself: it came with the system, whose package "
      "manager updates it.\n"))
      << g.dump();
  EXPECT_NE(g["error"].get<std::string>().find("unrecognized arguments: -U"), std::string::npos) << g.dump();
  EXPECT_TRUE(read_gallery_dl_version().has_value());
  Json gv = gallery_dl_version_command();
  EXPECT_EQ(gv["version"], *read_gallery_dl_version()) << gv.dump();
  EXPECT_EQ(gv["last_check"], nullptr);
}

// Unlike yt-dlp, the output gives no hint here, since the script prints only "done". The flag
// comes from the versions read before and after, and is true only when both are known, not empty
// and different.
TEST_F(ToolUpdates, GalleryDlUpdatedComparesVersions) {
  struct Case {
    const char* before;  // nullptr: "--version" fails
    const char* after;
    bool updated;
  };
  const Case cases[] = {
      {"1.30.1", "1.30.2", true}, {nullptr, "1.30.2", false}, {"1.30.2", "1.30.2", false},
      {"", "1.30.2", false},      {"1.30.1", "", false},
  };
  for (const auto& c : cases) {
    // "-U" copies "next" over "v", and any other call prints "v" or exits with 2 when it is
    // missing. The test thus sets the version before and after separately.
    write_executable(folders.bin / "gallery-dl",
                     "#!/bin/sh\nd=$(dirname \"$0\")\n"
                     "if [ \"$1\" = -U ]; then cp \"$d/next\" \"$d/v\"; echo done; exit 0; fi\n"
                     "[ -f \"$d/v\" ] || exit 2; cat \"$d/v\"\n");
    // Without this, the case with no earlier version would find the one that the case before it
    // installed.
    fs::remove(folders.bin / "v");
    if (c.before) write_file(folders.bin / "v", std::string(c.before) + "\n");
    write_file(folders.bin / "next", std::string(c.after) + "\n");
    Json r = update_gallery_dl_command();
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["updated"], c.updated) << (c.before ? c.before : "null") << " -> " << c.after;
    EXPECT_EQ(r["version"], c.after);
    EXPECT_EQ(r["stdout"], "done\n");
    EXPECT_EQ(record("gallery-dl")["version"], c.after);
  }
  // The last case left "v" with just a newline: the program ran and printed nothing, which gives
  // an empty string. A program that cannot be started gives no value at all.
  EXPECT_EQ(read_gallery_dl_version(folders.bin / "gallery-dl"), "");
  EXPECT_EQ(read_gallery_dl_version(folders.tmp / "nothing-here"), std::nullopt);
}

TEST_F(ToolUpdates, LastChecksReadTolerantly) {
  auto last = [&] { return update_last_checks(); };
  auto r0 = last();
  // Both tools are listed even without records, in a fixed order, which is why r[1] means
  // gallery-dl in the loop below.
  ASSERT_EQ(r0.size(), 2u);
  EXPECT_EQ(r0[0].first, "yt-dlp");
  EXPECT_EQ(r0[1].first, "gallery-dl");
  EXPECT_FALSE(r0[0].second || r0[1].second);

  struct Case {
    std::string content;
    std::optional<std::string> want;  // formatted back
  };
  // A bare date counts as midnight, and a space may stand in place of the T. A time with an offset
  // such as +02:00 is refused, not converted, and values of the wrong type or shape give no time
  // instead of an error.
  const Case cases[] = {
      {R"({"last_check": "2026-03-14T09:26:53.058972", "version": "x"})", "2026-03-14T09:26:53.058972"},
      {R"({"last_check": "2026-03-14"})", "2026-03-14T00:00:00"},
      {R"({"last_check": "2026-03-14 09:26:53"})", "2026-03-14T09:26:53"},
      {R"({"last_check": "yesterday"})", std::nullopt},
      {R"({"last_check": 12345})", std::nullopt},
      {R"({"last_check": ""})", std::nullopt},
      {R"({"last_check": "2026-03-14T09:26:53+02:00"})", std::nullopt},
      {R"({"version": "x"})", std::nullopt},
      {R"(["2026-03-14"])", std::nullopt},
      {R"({"last_check": )", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(update_state_file("gallery-dl"), c.content);
    auto r = last();
    std::optional<std::string> got;
    if (r[1].second) got = format_local_iso(*r[1].second);
    EXPECT_EQ(got, c.want) << c.content;
  }
  // The unreadable record was moved aside by the reader.
  bool kept_aside = false;
  for (const auto& e : fs::directory_iterator(folders.data))
    kept_aside |= e.path().filename().string().starts_with("gallerydl_update.corrupted-");
  EXPECT_TRUE(kept_aside);
}

TEST(UpdateRecordTimes, FractionOnlyWhenNotZero) {
  using namespace std::chrono;
  LocalDateTime t = local_days(year(2026) / 3 / 14) + hours(9) + minutes(26) + seconds(53);
  EXPECT_EQ(format_local_iso(t), "2026-03-14T09:26:53");
  // The fraction is padded to six digits: 58972 microseconds become .058972, not .58972.
  EXPECT_EQ(format_local_iso(t + microseconds(58'972)), "2026-03-14T09:26:53.058972");
  LocalDateTime now = local_now();
  // The text holds six digits at most, so this equality also needs local_now to return nothing
  // finer than microseconds.
  EXPECT_EQ(parse_local_iso(format_local_iso(now)), now);
}

class BusyCheck : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::vector<std::unique_ptr<process::ChildProcess>> children;

  // Starts a copy of sleep under `name`, directly or below a shell.
  void start(const std::string& name, bool below_shell = false) {
    // A copy is needed because the kernel takes a process's comm name from the file that is
    // executed.
    fs::path program = tmp / name;
    if (!fs::exists(program)) fs::copy_file("/bin/sleep", program);
    ::chmod(program.c_str(), 0755);
    process::SpawnOptions o;
    // The "; true" at the end gives the shell something left to do, so it cannot replace itself
    // with the program; the program stays one level further down.
    o.argv = below_shell ? std::vector<std::string>{"/bin/sh", "-c", "'" + program.string() + "' 30; true"}
                         : std::vector<std::string>{program.string(), "30"};
    o.stdout_mode = process::Output::Null;
    o.stderr_mode = process::Output::Null;
    children.push_back(process::ChildProcess::spawn(o));
    // Wait until the program runs under its own name.
    for (int i = 0; i < 200; ++i) {
      bool seen = false;
      for (const auto& d : process::list_descendants(::getpid()))
        seen |= test::read_file("/proc/" + std::to_string(d.pid) + "/comm").starts_with(name.substr(0, 15));
      // Between fork and exec a child still carries its parent's name, hence the wait. Linux cuts
      // comm to 15 characters, so a longer name is compared by its first 15, and the newline that
      // ends the file calls for a prefix test.
      if (seen) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void stop_all() {
    // Every tree is killed before the first wait. The waits then reap the children, which would
    // otherwise remain as zombies below this process.
    for (auto& c : children) process::kill_tree(c->pid());
    for (auto& c : children) c->wait();
    children.clear();
  }
  // Runs before the members are destroyed, so the programs have ended by the time the temporary
  // folder that holds them goes.
  ~BusyCheck() override { stop_all(); }
};

TEST_F(BusyCheck, NamesOfDescendantsCountByPrefixInLowerCase) {
  struct Case {
    const char* name;
    bool below_shell;
    bool busy;
  };
  // "FFmpeg-x" needs both the lower-casing and the prefix match. The shell above a program does
  // not count itself: "QtWebEngineProc" below one is still not busy.
  const Case cases[] = {
      {"FFmpeg-x", false, true}, {"yt-dlp_linux", false, true},    {"gifsicle", true, true},
      {"ffprobe", true, true},   {"gallery-dl", false, true},      {"node", false, false},
      {"python3", false, false}, {"QtWebEngineProc", true, false},
  };
  EXPECT_FALSE(update_job_running(nullptr));
  for (const auto& c : cases) {
    start(c.name, c.below_shell);
    EXPECT_EQ(update_job_running(nullptr), c.busy) << c.name;
    // A program still alive, such as the first case's "FFmpeg-x", would make the later idle cases
    // look busy.
    stop_all();
  }
  // No child is left at this point, so the answer comes from the callback alone.
  EXPECT_TRUE(update_job_running([] { return true; }));
  EXPECT_FALSE(update_job_running([] { return false; }));
}

TEST_F(BusyCheck, SeesARealFfmpegBelowAJob) {
  process::SpawnOptions o;
  // As in start, "; true" keeps the shell as parent, so ffmpeg is a grandchild of the test and is
  // found only by looking below the direct children.
  o.argv = {"/bin/sh", "-c", "ffmpeg -nostdin -v error -f lavfi -i anullsrc -t 60 -f null -; true"};
  o.stdout_mode = process::Output::Null;
  o.stderr_mode = process::Output::Null;
  auto job = process::ChildProcess::spawn(o);
  bool busy = false;
  // The shell needs time to start ffmpeg, so the check is repeated up to 300 times with 10 ms
  // between, about three seconds, and ends at the first hit.
  for (int i = 0; i < 300 && !busy; ++i) {
    busy = update_job_running(nullptr);
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(busy);
  // The whole tree has to go, not just the shell whose pid is known; the wait then reaps the shell
  // before the last check.
  process::kill_tree(job->pid());
  job->wait();
  EXPECT_FALSE(update_job_running(nullptr));
}

}  // namespace
}  // namespace vesk
