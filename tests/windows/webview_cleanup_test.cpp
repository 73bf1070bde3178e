/*
 * Tests how web-view processes left behind by an ended instance are told from those still in use,
 * and how a list of them is ended and traced. FakeTable stands for the system's processes: tests
 * build parent chains in it, and the functions under test walk them through find and descendants.
 * The decisions lean towards sparing a process, so one that cannot be read counts as hosted. The
 * Cleanup fixture gives each test its own folder and reads the trace file back from it.
 */
#include "platform/windows/webview_cleanup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vesk::windows {
namespace {

namespace fs = std::filesystem;

// A process table written out in the test; ids listed in `unreadable` throw.
class FakeTable : public ProcessTable {
 public:
  // Returns the table so that calls can be chained. The order of adding is kept because
  // descendants() answers in it.
  FakeTable& add(std::uint32_t pid, std::uint32_t parent, std::string name, bool running = true) {
    processes_[pid] = ProcessInfo{parent, std::move(name), running, std::nullopt};
    order_.push_back(pid);
    return *this;
  }
  std::optional<ProcessInfo> find(std::uint32_t pid) override {
    // Thrown before the lookup, so an unreadable id fails whether or not it was added.
    if (unreadable.count(pid) != 0) throw std::runtime_error("access denied");
    auto found = processes_.find(pid);
    if (found == processes_.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::uint32_t> descendants(std::uint32_t pid) override {
    // Id 0 asks for the whole table.
    if (pid == 0) return order_;
    std::vector<std::uint32_t> found;
    for (std::uint32_t candidate : order_) {
      // Climbs from each candidate through its parents until it meets pid. For 12 under 11 under
      // 10, a search for 10 steps from 11 to 10 and takes 12. A parent that is not in the table
      // ends the climb, and the parent ids in a test must not form a loop.
      for (std::uint32_t up = processes_[candidate].parent_pid; up != 0;) {
        if (up == pid) {
          found.push_back(candidate);
          break;
        }
        auto next = processes_.find(up);
        up = next == processes_.end() ? 0 : next->second.parent_pid;
      }
    }
    return found;
  }
  // The id has to be added first, as the map would otherwise create an entry with no name.
  void set_started(std::uint32_t pid, std::uint64_t when) { processes_[pid].started = when; }
  void remove(std::uint32_t pid) { processes_.erase(pid); }
  std::set<std::uint32_t> unreadable;

 private:
  std::map<std::uint32_t, ProcessInfo> processes_;
  std::vector<std::uint32_t> order_;
};

constexpr const char* kUs = "Vesk.exe";

// A chain of `webviews` web-view processes (the last is id 1) under `root`.
FakeTable chain(int webviews, std::uint32_t root_pid, const std::string& root_name, bool root_running = true) {
  FakeTable table;
  // With an empty root name the root is left out, and the first web view points to a parent that
  // does not exist.
  if (!root_name.empty()) table.add(root_pid, 0, root_name, root_running);
  std::uint32_t parent = root_pid;
  // Counts down so that id 1 is the deepest: two web views under 500 give 500, then 2, then 1.
  for (int i = webviews; i >= 1; --i) {
    table.add(static_cast<std::uint32_t>(i), parent, "msedgewebview2.exe");
    parent = static_cast<std::uint32_t>(i);
  }
  return table;
}

TEST(WebviewHost, DecidesByTheFirstAncestorThatIsNoWebview) {
  struct Case {
    const char* what;
    FakeTable table;
    bool alive;
  };
  std::vector<Case> cases;
  cases.push_back({"browser process under a running instance", chain(1, 500, kUs), true});
  cases.push_back({"renderer under browser under instance", chain(2, 500, kUs), true});
  cases.push_back({"letter case ignored", chain(2, 500, "VESK.EXE"), true});
  cases.push_back({"parent gone", chain(1, 500, ""), false});
  cases.push_back({"parent id taken by another program", chain(1, 500, "notepad.exe"), false});
  cases.push_back({"instance that has ended", chain(1, 500, kUs, false), false});
  // Id 1 has the web views 2 to 8 above it, and the root is the eighth ancestor. With nine web
  // views the eighth ancestor is still a web view, so the search stops short of the root and the
  // process counts as having no host.
  cases.push_back({"7 web-view ancestors: the eighth decides", chain(8, 500, kUs), true});
  cases.push_back({"8 web-view ancestors in a row", chain(9, 500, kUs), false});
  for (Case& c : cases) EXPECT_EQ(webview_host_is_alive(c.table, 1, kUs), c.alive) << c.what;
}

TEST(WebviewHost, DoubtLeavesTheProcessAlone) {
  FakeTable table = chain(2, 500, "notepad.exe");
  // Readable, this root would be another program and the answer false. The failed read alone turns
  // it to true.
  table.unreadable = {500};
  EXPECT_TRUE(webview_host_is_alive(table, 1, kUs));
}

TEST(WebviewHost, ParentStartedAfterTheChildIsAnotherProcess) {
  FakeTable table = chain(1, 500, kUs);
  table.set_started(1, 100);
  table.set_started(500, 200);  // the id was freed and taken again
  // A parent cannot have started after its child (200 against 100), so the matching name belongs
  // to an unrelated process that was given the same id.
  EXPECT_FALSE(webview_host_is_alive(table, 1, kUs));
  table.set_started(500, 50);
  EXPECT_TRUE(webview_host_is_alive(table, 1, kUs));
}

TEST(OwnWebviews, ListsOnlyWebviewDescendantsInOrder) {
  FakeTable table;
  table.add(10, 0, kUs).add(11, 10, "MSEdgeWebView2.exe").add(12, 11, "msedgewebview2.exe").add(13, 10, "ffmpeg.exe");
  table.add(20, 0, "other.exe").add(21, 20, "msedgewebview2.exe");
  // 21 belongs to another program and 13 is no web view. The mixed letter case of 11 does not keep
  // it out.
  EXPECT_EQ(own_webview_child_pids(table, 10), (std::vector<std::uint32_t>{11, 12}));
  table.unreadable = {13};  // a descendant that ends while it is read
  // One failed read empties the whole list; 11 and 12 are not returned as a partial answer.
  EXPECT_TRUE(own_webview_child_pids(table, 10).empty());
}

TEST(Orphans, TakesOnlyOurOwnOrphans) {
  FakeTable table;
  table.add(10, 0, kUs).add(11, 10, "msedgewebview2.exe");  // a running instance's
  table.add(21, 999, "msedgewebview2.exe");                 // ours, host gone
  table.add(22, 21, "msedgewebview2.exe");                  // its renderer
  table.add(31, 998, "msedgewebview2.exe");                 // another program's orphan
  table.add(41, 997, "msedgewebview2.exe");                 // unreadable
  table.unreadable = {41};
  std::map<std::uint32_t, std::string> lines = {
      {11, "msedgewebview2.exe --user-data-dir=C:\\Users\\a\\Vesk\\WebView2"},
      {21, "msedgewebview2.exe --user-data-dir=C:\\users\\a\\vesk\\webview2 --type=browser"},
      {22, "msedgewebview2.exe --type=renderer --user-data-dir=C:\\Users\\a\\Vesk\\WebView2"},
      {31, "msedgewebview2.exe --user-data-dir=C:\\Users\\a\\Other\\WebView2"},
      {41, "msedgewebview2.exe --user-data-dir=C:\\Users\\a\\Vesk\\WebView2"}};
  auto command_line = [&lines](std::uint32_t pid) { return lines.at(pid); };
  // 21 is taken although its folder is written in lower case, and 22 because its chain leads
  // through 21 to the missing 999. 11 has a running host, 31 uses another folder, and 41 is left
  // alone because it cannot be read.
  EXPECT_EQ(orphaned_webview_pids(table, kUs, command_line, "C:\\Users\\a\\Vesk\\WebView2"),
            (std::vector<std::uint32_t>{21, 22}));
  EXPECT_TRUE(orphaned_webview_pids(table, kUs, command_line, "").empty());
}

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // A random name keeps runs that share the temporary folder apart.
    folder = fs::temp_directory_path() / ("vesk-cleanup-" + std::to_string(random()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  std::vector<std::string> trace() const {
    // A missing file cannot be opened and gives an empty list, not an error.
    std::ifstream in(folder / "startup_debug.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The messages of the trace lines, after checking their time stamps.
  std::vector<std::string> messages() const {
    // Group 1 is the optional fraction of a second and group 2 the message, which is why match[2]
    // is taken below.
    static const std::regex kStamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\] (.*)$)");
    std::vector<std::string> out;
    for (const std::string& line : trace()) {
      std::smatch match;
      // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A line that does
      // not match adds an empty message, so the caller's comparison fails too.
      EXPECT_TRUE(std::regex_match(line, match, kStamp)) << line;
      out.push_back(match[2]);
    }
    return out;
  }
  fs::path folder;
};

TEST_F(Cleanup, CountsTheProcessesReallyKilled) {
  std::vector<std::uint32_t> asked;
  // 7 answers 0 and counts as killed, 8 answers 128 and does not, and 9 throws: one of three. The
  // exception does not keep the closing line from being written.
  cleanup_specific_pids(
      {7, 8, 9},
      [&asked](std::uint32_t pid) {
        asked.push_back(pid);
        if (pid == 9) throw std::runtime_error("did not end in time");
        return pid == 8 ? 128 : 0;  // 8 had already ended
      },
      folder / "startup_debug.txt");
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"--- BACKGROUND CLEANUP (targeting 3 PIDs) ---",
                                                  "Background cleanup finished: 1/3 processes killed."}));
}

TEST_F(Cleanup, EmptyListWritesNothing) {
  // The kill function throws when called, and no trace file may appear either, not even with a
  // heading.
  cleanup_specific_pids(
      {}, [](std::uint32_t) -> int { throw std::logic_error("called"); }, folder / "startup_debug.txt");
  EXPECT_FALSE(fs::exists(folder / "startup_debug.txt"));
}

TEST_F(Cleanup, UnwritableTraceIsDropped) {
  int kills = 0;
  // The folder missing does not exist, so the trace cannot be opened. The kills matter more than
  // their record and both must still be made.
  cleanup_specific_pids(
      {1, 2},
      [&kills](std::uint32_t) {
        ++kills;
        return 0;
      },
      folder / "missing" / "startup_debug.txt");
  EXPECT_EQ(kills, 2);
}

TEST(TraceLine, LeavesOutZeroMicroseconds) {
  // A whole number of seconds, so the stamp has no fraction. Adding 42 microseconds gives .000042,
  // padded to six digits. Date and hour are matched by their shape alone.
  auto whole = std::chrono::system_clock::from_time_t(1700000000);
  std::string plain = trace_line("hello", whole);
  EXPECT_TRUE(std::regex_match(plain, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] hello$)"))) << plain;
  std::string fine = trace_line("hello", whole + std::chrono::microseconds(42));
  EXPECT_TRUE(std::regex_match(fine, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.000042\] hello$)"))) << fine;
}

TEST(WebviewEntryPoints, DoNothingOffWindows) {
#if !defined(_WIN32)
  // Off Windows the snapshot is empty, and the two calls below merely have to return.
  EXPECT_TRUE(snapshot_webview_pids("vesk", "marker").empty());
  cleanup_webview_zombies();
  start_background_cleanup({}, "vesk", "unused");
#else
  // Under wine nothing of ours runs: the snapshot finds no orphan of ours.
  EXPECT_TRUE(snapshot_webview_pids("vesk.exe", "no-such-profile-folder-7f3a").empty());
#endif
}

}  // namespace
}  // namespace vesk::windows
