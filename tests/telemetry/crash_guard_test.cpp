/*
 * Checks how the crash guard picks its data folder, reads the version, writes and splits crash
 * blocks, and turns fault dumps of dead processes into blocks of crash_log.txt. Most tests run a
 * table of inputs against expected results in temporary folders. The dump tests name files after
 * the ids of processes that have really ended, because an id in a file name decides whether the
 * dump may be collected. The install tests change state of the whole process, the terminate
 * handler and the fault handler, so they save the runtime's handler first and compare against it
 * or put it back.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/boot/fault_handler.h"
#include "app/telemetry/crash_log.h"
#include "app/vesk_boot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::vesk_boot {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  // The wait is what makes the id dead: until it is reaped, an ended child remains as a zombie and
  // its id is still taken.
  pid_t pid = ::fork();
  // _exit ends the child at once, without exit handlers or a second flush of the buffers copied
  // from the parent.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// True when `block` opens with "=== YYYY-MM-DDTHH:MM:SS [where] Vesk <version>\n".
bool has_header(const std::string& block, const std::string& where) {
  // In the shape a 'd' stands for one digit and any other character for itself. The size check
  // keeps the loop from reading past the end of a short block.
  const std::string shape = "=== dddd-dd-ddTdd:dd:dd [";
  if (block.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(block[i])) : block[i] != shape[i]) return false;
  }
  std::string rest = block.substr(shape.size());
  std::string tail = where + "] Vesk ";
  // A newline directly after "Vesk " would stand at tail.size(), so the strict comparison rejects
  // an empty version.
  return rest.starts_with(tail) && rest.find('\n') > tail.size();
}

// Without a newline find gives npos, npos + 1 wraps to 0, and the whole block comes back.
std::string after_header(const std::string& block) { return block.substr(block.find('\n') + 1); }

TEST(CrashGuard, DataDirRule) {
  struct Case {
    std::optional<std::string> documents, xdg;
    std::optional<fs::path> home;
    fs::path expected;
  };
  // VESK_DATA_DIR wins and is taken as written, with "~" not expanded; then comes XDG_DATA_HOME
  // plus "Vesk", even when it is relative; then the home folder. An empty text counts as unset,
  // for the variables and for the home argument alike.
  const Case cases[] = {
      {std::nullopt, std::nullopt, fs::path("/h"), "/h/.local/share/Vesk"},
      {"", "", fs::path("/h"), "/h/.local/share/Vesk"},
      {std::nullopt, "/x", fs::path("/h"), "/x/Vesk"},
      {std::nullopt, "rel", fs::path("/h"), "rel/Vesk"},
      {"~/data", "/x", fs::path("/h"), "~/data"},
      {std::nullopt, std::nullopt, std::nullopt, "/env-home/.local/share/Vesk"},
      {std::nullopt, std::nullopt, fs::path(""), "/env-home/.local/share/Vesk"},
  };
  // HOME is set for all rows, so those expecting "/h" also prove that the argument goes before the
  // variable.
  ScopedEnv home("HOME", "/env-home");
  for (const auto& c : cases) {
    ScopedEnv documents("VESK_DATA_DIR", c.documents);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(data_dir(c.home), c.expected);
  }
}

TEST(CrashGuard, VersionFile) {
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> version;
  };
  // Surrounding blanks are dropped, and exactly two dots are needed. An empty middle part as in
  // "1..2" passes here, while a bare ".." does not.
  const Case cases[] = {
      {"1.2.3", "1.2.3"},       {" 1.2.3\n", "1.2.3"},        {"1..2", "1..2"},
      {"10.20.30", "10.20.30"}, {"1.2", std::nullopt},        {"1.2.3.4", std::nullopt},
      {"v1.2.3", std::nullopt}, {"..", std::nullopt},         {"1.2.3-beta", std::nullopt},
      {"", std::nullopt},       {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps the last one, which writes no file, from finding the VERSION
    // of the row before.
    TempDir base;
    if (c.file) write_file(base / "VERSION", *c.file);
    EXPECT_EQ(read_version(base.path()), c.version) << c.file.value_or("(no file)");
  }
  // The same text can pass read_version and fail app_version: "1..2" is accepted above and gives
  // nothing here. The rewrite in the same folder also shows that the first answer is not
  // remembered.
  TempDir base;
  write_file(base / "VERSION", "1..2");
  EXPECT_EQ(app_version(base.path()), std::nullopt);  // three numbers for the telemetry
  write_file(base / "VERSION", "4.5.6\n");
  EXPECT_EQ(app_version(base.path()), "4.5.6");
}

TEST(CrashGuard, BlockHeader) {
  std::string block = format_crash_block("boot", "Traceback\nValueError: x\n");
  EXPECT_TRUE(has_header(block, "boot")) << block;
  EXPECT_EQ(after_header(block), "Traceback\nValueError: x\n");
  // The hooks' blocks carry the telemetry's version, "?" when the file holds none.
  std::string unknown = format_crash_block("main", "x\n", std::nullopt);
  // Cutting at " [" skips the time stamp, which differs from run to run.
  EXPECT_EQ(unknown.substr(unknown.find(" [")), " [main] Vesk ?\nx\n");
  std::string known = format_crash_block("main", "x\n", "1.2.3");
  EXPECT_EQ(known.substr(known.find(" [")), " [main] Vesk 1.2.3\nx\n");
}

TEST(CrashGuard, ScrubReplacesTheHomeText) {
  struct Case {
    std::string home, text, expected;
  };
  // The home text is replaced wherever it occurs, not just at a path boundary: with "/home/al",
  // "/home/alice/x" becomes "~ice/x". A home as short as "/ab" is left alone. A Windows home turns
  // into %USERPROFILE% instead of "~".
  const Case cases[] = {
      {"/home/al", "/home/alice/x and /home/al/y", "~ice/x and ~/y"},
      {"/ab", "/ab/c", "/ab/c"},
      {"C:\\Users\\al", "C:\\Users\\al\\f", "%USERPROFILE%\\f"},
      {"/home/u", "no home here", "no home here"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.text, c.home), c.expected) << c.text;
}

TEST(CrashGuard, PidAlive) {
  EXPECT_TRUE(pid_alive(::getpid()));
  EXPECT_TRUE(pid_alive(1));  // another user's process counts as alive
  // The collecting tests depend on this answer, since their dumps carry ids from dead_pid().
  EXPECT_FALSE(pid_alive(dead_pid()));
}

// Lays out a data folder as collect_faults expects it: dumps and session.json in "telemetry",
// crash_log.txt one level above. A test that doesn't call unclean() stands for a previous run that
// ended well.
class CollectFaults : public ::testing::Test {
 protected:
  fs::path t() const { return dir / "telemetry"; }
  void SetUp() override { fs::create_directories(t()); }
  // The presence of session.json is what marks the previous run as unclean; an empty object is
  // enough.
  void unclean() { write_file(t() / "session.json", "{}"); }
  std::vector<std::string> blocks() { return split_crash_blocks(read_file(dir / "crash_log.txt")); }
  static std::string body(const std::string& block) { return after_header(block); }
  TempDir dir;
};

TEST_F(CollectFaults, OneNativeBlockPerDump) {
  unclean();
  struct Case {
    std::string content;
    std::optional<std::string> body;
  };
  // The first line of the chosen section moves to the end, as in a traceback, and blank lines go.
  // A later unindented "Fatal" line, in any case, starts a new section and the last one wins, so "
  // b" and "Fatal two" remain of four lines. Sections headed by 0xE24C4A02 are passed over, and a
  // dump with nothing else gives no block. Each invalid byte becomes one U+FFFD, written EF BF BD
  // in UTF-8.
  const Case cases[] = {
      {"Fatal error: Segmentation fault\n Current thread 1:\n   f\n\n   g\n",
       " Current thread 1:\n   f\n   g\nFatal error: Segmentation fault\n"},
      {"", std::nullopt},
      {"  \n\t\n", std::nullopt},
      {"first line\n  a\n\n  b\n", "  a\n  b\nfirst line\n"},
      {" fatal but indented\n  x\n", "  x\n fatal but indented\n"},
      {"FATAL one\n a\nFatal two\n b\n", " b\nFatal two\n"},
      {"Fatal 1\n a\nFatal 0xE24C4A02 caught\n b\n", " a\nFatal 1\n"},
      {"Fatal 0xe24c4a02\n a\nfatal 0XE24C4A02\n", std::nullopt},
      {"Fatal \xff\xfe bytes\n x\n", " x\nFatal \xEF\xBF\xBD\xEF\xBF\xBD bytes\n"},
  };
  for (const auto& c : cases) {
    // Blocks are appended to one log, so the previous row's must go before this row's are counted.
    fs::remove(dir / "crash_log.txt");
    write_file(t() / ("fault-" + std::to_string(dead_pid()) + ".txt"), c.content);
    EXPECT_EQ(collect_faults(dir.path()), c.body ? 1 : 0) << c.content;
    auto found = blocks();
    // Must stop the test on a mismatch, because found[0] is read next.
    ASSERT_EQ(found.size(), c.body ? 1u : 0u) << c.content;
    if (c.body) {
      EXPECT_TRUE(has_header(found[0], "native")) << found[0];
      EXPECT_EQ(body(found[0]), *c.body);
    }
    // The dump is deleted whether or not it gave a block. Testing for an empty folder first keeps
    // the iterator from being dereferenced at its end.
    EXPECT_TRUE(fs::is_empty(t()) || fs::directory_iterator(t())->path().filename() == "session.json");
  }
}

TEST_F(CollectFaults, SkipsLiveAndUnnumberedDumpsAndKeepsNameOrder) {
  unclean();
  pid_t a = dead_pid(), b = dead_pid();
  // With ids 4321 and 4322 the names are fault-43210.txt and fault-4322.txt: the first sorts lower
  // as text though its number is higher, so sorting by number would fail the test.
  std::string low = "fault-" + std::to_string(std::min(a, b)) + "0.txt";  // more digits, sorts first as text
  std::string high = "fault-" + std::to_string(std::max(a, b)) + ".txt";
  if (pid_alive(std::min(a, b) * 10)) GTEST_SKIP() << "a process holds the made-up id";
  // Written before the lower name, so the order of creation can't produce the expected result
  // either.
  write_file(t() / high, "Fatal second\n");
  write_file(t() / low, "Fatal first\n");
  write_file(t() / "fault-abc.txt", "Fatal x\n");
  write_file(t() / ("fault-" + std::to_string(::getpid()) + ".txt"), "Fatal mine\n");
  write_file(t() / "fault-1.txt", "Fatal init\n");  // alive
  EXPECT_EQ(collect_faults(dir.path()), 2);
  auto found = blocks();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(body(found[0]), "Fatal first\n");
  EXPECT_EQ(body(found[1]), "Fatal second\n");
  for (const char* kept : {"fault-abc.txt", "fault-1.txt"}) EXPECT_TRUE(fs::exists(t() / kept)) << kept;
  EXPECT_TRUE(fs::exists(t() / ("fault-" + std::to_string(::getpid()) + ".txt")));
}

// Without session.json the dumps are leftovers of a run that ended well: they are removed, nothing
// is counted and no log is created.
TEST_F(CollectFaults, CleanPreviousRunDeletesDumpsWithoutBlocks) {
  write_file(t() / ("fault-" + std::to_string(dead_pid()) + ".txt"), "Fatal error\n a\n");
  EXPECT_EQ(collect_faults(dir.path()), 0);
  EXPECT_TRUE(fs::is_empty(t()));
  EXPECT_FALSE(fs::exists(dir / "crash_log.txt"));
}

TEST(CrashGuardInstall, InstallHandOverAndClose) {
  TempDir home;
  ScopedEnv documents("VESK_DATA_DIR", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", (home / "share").string());
  // Kept to check that uninstall brings back exactly this handler, and to restore it for the tests
  // that follow in the same process.
  std::terminate_handler runtime = std::get_terminate();
  install(home.path());
  fs::path dump = home / "share/Vesk/telemetry" / ("fault-" + std::to_string(::getpid()) + ".txt");
  EXPECT_TRUE(fs::exists(dump));
  EXPECT_EQ(std::get_terminate(), terminate_hook);
  EXPECT_TRUE(boot::fault_handler_enabled());

  uninstall();
  EXPECT_EQ(std::get_terminate(), runtime);
  EXPECT_TRUE(boot::fault_handler_enabled());  // stays on after the hand-over

  // After the application's own handler took over, uninstall changes nothing.
  std::set_terminate(terminate_hook);
  // It is never called; the test needs a handler that differs from both terminate_hook and the
  // runtime's.
  std::terminate_handler own = [] { std::abort(); };
  std::set_terminate(own);
  // Restoring is right only while terminate_hook is still the current handler; otherwise the
  // application would lose its own.
  uninstall();
  EXPECT_EQ(std::get_terminate(), own);
  std::set_terminate(runtime);

  // close, not uninstall, ends the native part: it removes this process's dump and switches the
  // fault handler off.
  close();
  EXPECT_FALSE(fs::exists(dump));
  EXPECT_FALSE(boot::fault_handler_enabled());
  close();  // a second close does nothing
}

TEST(CrashGuardInstall, UncreatableDataFolderInstallsNothing) {
  TempDir home;
  // A plain file where a parent folder is needed makes creation fail even for root, which a
  // permission would not.
  write_file(home / "file", "x");
  ScopedEnv documents("VESK_DATA_DIR", (home / "file/sub").string());
  std::terminate_handler runtime = std::get_terminate();
  install();
  EXPECT_EQ(std::get_terminate(), runtime);
  EXPECT_FALSE(boot::fault_handler_enabled());
}

TEST(CrashLog, WriteAndSplitBlocks) {
  TempDir d;
  // The traceback has no final newline, yet the error line must start on a line of its own. In the
  // next call the empty message leaves out the ": " as well.
  write_crash_log(d.path(), "std::runtime_error", "boom", "Traceback (most recent call last):\n  f");
  write_crash_log(d.path(), "std::bad_alloc", "", "", "thread pool");
  write_crash_log(d / "missing", "x", "y", "");  // never fails
  auto blocks = split_crash_blocks(read_file(d / "crash_log.txt"));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(has_header(blocks[0], "main")) << blocks[0];
  EXPECT_EQ(after_header(blocks[0]), "Traceback (most recent call last):\n  f\nstd::runtime_error: boom\n");
  EXPECT_TRUE(has_header(blocks[1], "thread pool")) << blocks[1];
  EXPECT_EQ(after_header(blocks[1]), "std::bad_alloc\n");
  // What comes before the first header is a block of its own, not lost.
  EXPECT_EQ(split_crash_blocks("junk\n=== a\nx\n=== b\n"),
            (std::vector<std::string>{"junk\n", "=== a\nx\n", "=== b\n"}));
  // Empty text gives no blocks at all, not one empty block.
  EXPECT_EQ(split_crash_blocks(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::vesk_boot
