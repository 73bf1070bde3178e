#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  return close == std::string::npos ? '?' : line[close + 2];
}

bool alive(pid_t pid) {
  char s = proc_state(pid);
  return s != '?' && s != 'Z';
}

// Starts `sh -c script` and waits until it has `count` descendants.
std::unique_ptr<ChildProcess> start_tree(const std::string& script, size_t count) {
  SpawnOptions o;
  o.argv = {"sh", "-c", script};
  o.stdout_mode = Output::Null;
  o.stderr_mode = Output::Null;
  auto child = ChildProcess::spawn(o);
  for (int i = 0; i < 200 && list_descendants(child->pid()).size() < count; ++i) std::this_thread::sleep_for(10ms);
  return child;
}

TEST(RunCapture, OutputsExitCodesAndInput) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> input;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"sh", "-c", "printf out; printf err >&2"}, std::nullopt, 0, "out", "err"},
      {{"sh", "-c", "exit 3"}, std::nullopt, 3, "", ""},
      {{"sh", "-c", "kill -9 $$"}, std::nullopt, -SIGKILL, "", ""},
      {{"cat"}, std::string("secret\n"), 0, "secret\n", ""},
      {{"cat"}, std::nullopt, 0, "", ""},  // stdin is /dev/null: never blocks
  };
  for (const auto& c : cases) {
    RunResult r = run_capture(c.argv, 5s, c.input);
    EXPECT_EQ(r.exit_code, c.code) << c.argv.back();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(RunCapture, EnvironmentWorkingFolderAndPathLookup) {
  test::TempDir dir;
  SpawnOptions base;
  base.cwd = dir.path();
  base.env = {{"VESK_PROBE", "42"}, {"HOME", std::nullopt}};
  RunResult r = run_capture({"sh", "-c", "echo \"$VESK_PROBE|${HOME-unset}|$(pwd)\""}, 5s, std::nullopt, base);
  EXPECT_EQ(r.out, "42|unset|" + dir.path().string() + "\n");

  test::write_file(dir / "bin" / "mytool", "#!/bin/sh\necho from-path\n");
  std::filesystem::permissions(dir / "bin" / "mytool", std::filesystem::perms::owner_all);
  SpawnOptions with_path;
  with_path.env = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(run_capture({"mytool"}, 5s, std::nullopt, with_path).out, "from-path\n");
  EXPECT_THROW(run_capture({"vesk-no-such-tool"}, 5s), SpawnError);
}

TEST(RunCapture, TimeoutKillsTheWholeTree) {
  auto start = std::chrono::steady_clock::now();
  RunResult r = run_capture({"sh", "-c", "sleep 30 & sleep 30 & echo $! > /dev/null; wait"}, 300ms);
  EXPECT_TRUE(r.timed_out);
  // Well under the 30 s the sleeps would take if only the shell were killed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(KillTree, MissingPidIsNoError) {
  EXPECT_NO_THROW(kill_tree(0x3ffffff0));
  EXPECT_FALSE(suspend_pid(0x3ffffff0));
  EXPECT_FALSE(resume_pid(0x3ffffff0));
}

TEST(KillTree, KillsChildrenAndGrandchildren) {
  auto child = start_tree("sh -c 'sleep 60 & sleep 60 & wait' & sleep 60 & wait", 4);
  auto tree = list_descendants(child->pid());
  ASSERT_GE(tree.size(), 4u);
  kill_tree(child->pid());
  // The shell may see its children die and exit on its own before its own
  // SIGKILL arrives; either way it has ended.
  EXPECT_TRUE(child->wait_for(5s).has_value());
  for (int i = 0; i < 100; ++i) {
    bool any = false;
    for (const auto& p : tree) any = any || alive(p.pid);
    if (!any) break;
    std::this_thread::sleep_for(20ms);
  }
  for (const auto& p : tree) EXPECT_FALSE(alive(p.pid)) << p.pid;
}

TEST(KillTree, DescendantsListedAfterTheirParent) {
  auto child = start_tree("sh -c 'sleep 60; :' & wait", 2);
  auto tree = list_descendants(child->pid());
  ASSERT_EQ(tree.size(), 2u);
  pid_t ppid = 0;
  std::ifstream in("/proc/" + std::to_string(tree[1].pid) + "/stat");
  std::string line;
  std::getline(in, line);
  ppid = std::stoi(line.substr(line.rfind(')') + 4));
  EXPECT_EQ(ppid, tree[0].pid);
  kill_tree(child->pid());
}

TEST(Signals, SuspendAndResumeATree) {
  auto child = start_tree("sleep 60 & wait", 1);
  EXPECT_TRUE(suspend_pid(child->pid()));
  for (int i = 0; i < 100 && proc_state(child->pid()) != 'T'; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(proc_state(child->pid()), 'T');
  EXPECT_TRUE(resume_pid(child->pid()));
  EXPECT_TRUE(resume_pid(child->pid()));  // not stopped: still true
  for (int i = 0; i < 100 && proc_state(child->pid()) == 'T'; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(proc_state(child->pid()), 'T');
  kill_tree(child->pid());
}

TEST(ChildProcessHandle, EndedChildIsNeverSignalled) {
  SpawnOptions o;
  o.argv = {"true"};
  auto child = ChildProcess::spawn(o);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_FALSE(child->terminate());
  auto r = suspend_process(*child);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.err.has_value());
}

TEST(ChildProcessHandle, DestructorKillsAndReaps) {
  pid_t pid;
  {
    SpawnOptions o;
    o.argv = {"sleep", "60"};
    auto child = ChildProcess::spawn(o);
    pid = child->pid();
    EXPECT_FALSE(child->wait_for(50ms).has_value());
  }
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(proc_state(pid), '?');  // reaped, not a zombie
}

// Processes that ignore SIGTERM (ignoring is inherited through exec) still
// end once the grace has run out.
TEST(Escalation, WhatIgnoresSigtermIsKilledAfterTheGrace) {
  auto child = start_tree("trap '' TERM; sleep 60 & sleep 60 & wait", 2);
  auto tree = list_descendants(child->pid());
  ASSERT_EQ(tree.size(), 2u);
  auto root_start = process_start_time(child->pid());
  ASSERT_TRUE(root_start);
  tree.insert(tree.begin(), ProcessId{child->pid(), *root_start});
  // Nothing ends on SIGTERM alone.
  signal_each(tree, SIGTERM);
  EXPECT_EQ(wait_procs(tree, 200ms).size(), 3u);
  terminate_listed(tree, 200ms);
  EXPECT_EQ(child->wait_for(5s), -SIGKILL);
  EXPECT_TRUE(wait_procs(tree, 5s).empty());

  SpawnOptions o;
  o.argv = {"sh", "-c", "trap '' TERM; exec sleep 60"};
  auto stubborn = ChildProcess::spawn(o);
  auto command_name = [&] {
    std::ifstream in("/proc/" + std::to_string(stubborn->pid()) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  for (int i = 0; i < 500 && command_name() != "sleep"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(command_name(), "sleep");
  EXPECT_TRUE(stop_child(*stubborn, 200ms));
  EXPECT_EQ(stubborn->poll(), -SIGKILL);
  EXPECT_FALSE(stop_child(*stubborn, 200ms));  // ended already
}

TEST(ListedProcesses, SharedWaitAndRecycledPids) {
  auto child = start_tree("sh -c 'trap \"\" TERM; sleep 60' & sleep 60 & wait", 3);
  auto tree = list_descendants(child->pid());
  ASSERT_GE(tree.size(), 3u);
  for (const auto& p : tree) EXPECT_TRUE(process_alive(p));
  // A stale start time stands for another process: left alone.
  ProcessId stale = tree[0];
  stale.start_time += 1;
  EXPECT_FALSE(signal_if_same(stale, SIGKILL));
  EXPECT_FALSE(process_alive(stale));
  EXPECT_TRUE(process_alive(tree[0]));
  // One shared time-out: the shell that ignores SIGTERM, and the sleep that
  // inherited that, are what is left.
  for (const auto& p : tree) signal_if_same(p, SIGTERM);
  auto start = std::chrono::steady_clock::now();
  auto left = wait_procs(tree, 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the shared time-out was not kept";
  ASSERT_EQ(left.size(), 2u);
  for (const auto& p : left) EXPECT_TRUE(signal_if_same(p, SIGKILL));
  EXPECT_TRUE(wait_procs(left, 5s).empty());
  EXPECT_TRUE(wait_procs({}, 5s).empty());
  kill_tree(child->pid());
}

// A program killed with SIGKILL (no clean-up of its own) takes its children
// with it; only one started to outlive it stays.
TEST(ChildLifetime, AChildDiesWithTheProgramThatStartedItUnlessItIsMeantToOutliveIt) {
  struct Case {
    const char* mode;
    bool stays;
  };
  for (const Case& c : {Case{"dies", false}, Case{"outlives", true}}) {
    SCOPED_TRACE(c.mode);
    test::TempDir dir;
    fs::path pid_file = dir / "pid";
    SpawnOptions o;
    o.argv = {CHILD_STARTER_TOOL, c.mode, pid_file.string(), "sleep", "300"};
    auto starter = ChildProcess::spawn(o);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file); }));
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(alive(pid));
    starter->kill();
    starter->wait();
    if (c.stays) {
      // The signal would have come as the parent ended: a short watch suffices.
      bool died = false;
      for (int i = 0; i < 30 && !died; ++i, std::this_thread::sleep_for(10ms)) died = !alive(pid);
      EXPECT_FALSE(died);
      ::kill(pid, SIGKILL);
    } else {
      EXPECT_TRUE(test::eventually([&] { return !alive(pid); })) << "the child outlived its killed parent";
    }
  }
}

// The kernel sends the parent-death signal when the thread that forked ends;
// children are forked by one thread that lives as long as the process, so a
// command thread that ends leaves its child running.
TEST(ChildLifetime, AChildOutlivesTheThreadThatAskedForIt) {
  std::unique_ptr<ChildProcess> child;
  std::thread([&] {
    SpawnOptions o;
    o.argv = {"sleep", "60"};
    child = ChildProcess::spawn(o);
  }).join();
  EXPECT_FALSE(child->wait_for(300ms).has_value());
  EXPECT_TRUE(alive(child->pid()));
}

// Children asked for side by side are forked by several starting threads;
// each of those lives as long as the process too, so every child outlives
// the thread that asked for it, and the starters stay few.
TEST(ChildLifetime, ChildrenAskedForSideBySideOutliveTheThreadsThatAskedAndTheStartersStayFew) {
  constexpr int kSideBySide = 12;
  std::vector<std::unique_ptr<ChildProcess>> children(kSideBySide);
  std::vector<std::thread> askers;
  for (int i = 0; i < kSideBySide; ++i)
    askers.emplace_back([&children, i] {
      SpawnOptions o;
      o.argv = {"sleep", "60"};
      children[i] = ChildProcess::spawn(o);
    });
  for (std::thread& t : askers) t.join();
  for (auto& child : children) {
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->wait_for(100ms).has_value()) << "a child ended with the thread that asked for it";
  }
  int starters = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "vesk-starter") ++starters;
  }
  EXPECT_GE(starters, 1);
  EXPECT_LE(starters, 4);
}

// The starting threads block every signal: what the application's handlers
// catch is never run on them, between a fork and its exec least of all.
TEST(ChildLifetime, TheStartingThreadsBlockEverySignal) {
  SpawnOptions o;
  o.argv = {"true"};
  ASSERT_EQ(ChildProcess::spawn(o)->wait(), 0);
  int starters = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "vesk-starter") continue;
    ++starters;
    std::ifstream status(task.path() / "status");
    unsigned long long blocked = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGCHLD, SIGPIPE, SIGUSR1, SIGALRM}) {
      EXPECT_TRUE(blocked & (1ULL << (sig - 1))) << "signal " << sig << " in " << task.path();
    }
  }
  EXPECT_GE(starters, 1);
}

// What the application ignores (SIGPIPE, and any signal up to the last
// real-time one) or blocks never reaches a child: exec keeps both.
TEST(ChildProcessHandle, AChildStartsWithEverySignalAtItsDefaultAndNoneBlocked) {
  const int ignored[] = {SIGHUP, SIGPIPE, SIGUSR1, SIGRTMAX};
  for (int sig : ignored) ::signal(sig, SIG_IGN);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  RunResult r = run_capture({"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}, 5s);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  for (int sig : ignored) ::signal(sig, SIG_DFL);
  EXPECT_EQ(r.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// Takes some of this process's standard descriptors aside while it lives:
// closed, as a launcher that starts the application without them leaves it
// (pipes and files opened meanwhile then take those numbers), or all onto
// one file.
class StandardStreamsAside {
 public:
  explicit StandardStreamsAside(std::vector<int> fds, const std::optional<fs::path>& file = std::nullopt)
      : fds_(std::move(fds)) {
    int target = file ? ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    for (int fd : fds_) {
      saved_.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
      if (target >= 0) ::dup2(target, fd);
      else ::close(fd);
    }
    if (target >= 0) ::close(target);
  }
  ~StandardStreamsAside() {
    for (size_t i = 0; i < fds_.size(); ++i) {
      ::dup2(saved_[i], fds_[i]);
      ::close(saved_[i]);
    }
  }
  StandardStreamsAside(const StandardStreamsAside&) = delete;
  StandardStreamsAside& operator=(const StandardStreamsAside&) = delete;

 private:
  std::vector<int> fds_, saved_;
};

int open_descriptors() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) count += entry.path().filename() != "." ? 1 : 0;
  return count;
}

TEST(ChildProcessHandle, AChildGetsItsStandardStreamsWhenTheApplicationHasNone) {
  RunResult with_input, without_input;
  int before = 0, after = 0;
  {
    // As the application does: a child that loses its stdin fails a write, not this process.
    ::signal(SIGPIPE, SIG_IGN);
    StandardStreamsAside closed({0, 1, 2});
    // The stdin pipe's ends become 0 and 1, then the stdout pipe's 2 and
    // beyond; without input the stdout pipe's ends are 0 and 1.
    before = open_descriptors();
    with_input = run_capture({"sh", "-c", "cat; echo out; echo err >&2"}, 5s, "in\n");
    without_input = run_capture({"sh", "-c", "echo out; echo err >&2"}, 5s);
    after = open_descriptors();  // the pipe ends numbered 0, 1 and 2 are closed as well
  }
  EXPECT_EQ(after, before);
  ::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(with_input.out, "in\nout\n");
  EXPECT_EQ(with_input.err, "err\n");
  EXPECT_EQ(with_input.exit_code, 0);
  EXPECT_EQ(without_input.out, "out\n");
  EXPECT_EQ(without_input.err, "err\n");
}

// Without a stdin pipe a child reads /dev/null, whatever this process's own stdin is.
TEST(ChildProcessHandle, AChildWithoutInputReadsNothing) {
  test::TempDir dir;
  RunResult r;
  {
    StandardStreamsAside own_stdin({0}, dir / "own-stdin");
    r = run_capture({"readlink", "/proc/self/fd/0"}, 5s);
  }
  EXPECT_EQ(r.out, "/dev/null\n");
}

// Where each output mode sends a child's two streams: its pipes, nowhere,
// this process's own streams (here a file put in their place), or stderr
// merged into the stdout pipe.
TEST(ChildProcessHandle, EachOutputModeSendsTheStreamsWhereItSays) {
  struct Case {
    Output out_mode, err_mode;
    const char *piped_out, *piped_err, *inherited;
  };
  const Case cases[] = {
      {Output::Pipe, Output::Pipe, "out\n", "err\n", ""}, {Output::Pipe, Output::ToStdout, "out\nerr\n", "", ""},
      {Output::Null, Output::Null, "", "", ""},           {Output::Inherit, Output::Inherit, "", "", "out\nerr\n"},
      {Output::Inherit, Output::Null, "", "", "out\n"},   {Output::Pipe, Output::Inherit, "out\n", "", "err\n"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.piped_out) + "|" + c.piped_err + "|" + c.inherited);
    fs::path own = dir / "own-streams";
    std::string out, err;
    std::optional<int> code;
    {
      StandardStreamsAside to_file({1, 2}, own);
      SpawnOptions o;
      o.argv = {"sh", "-c", "echo out; echo err >&2"};
      o.stdout_mode = c.out_mode;
      o.stderr_mode = c.err_mode;
      auto child = ChildProcess::spawn(o);
      drain_output(*child, out, err, std::chrono::steady_clock::now() + 5s);
      code = child->wait_for(5s);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, c.piped_out);
    EXPECT_EQ(err, c.piped_err);
    EXPECT_EQ(test::read_file(own), c.inherited);
  }
}

// Children of this process that have ended and that nobody has reaped.
int zombie_children() {
  int zombies = 0;
  for (const ProcessId& p : list_descendants(::getpid())) zombies += proc_state(p.pid) == 'Z' ? 1 : 0;
  return zombies;
}

// Starting children, and failing to, leaves no descriptor open and no ended
// child unreaped behind.
TEST(ChildProcessHandle, StartsLeaveNoDescriptorAndNoZombieBehind) {
  test::TempDir dir;
  test::write_file(dir / "plain.txt", "not a program");
  fs::permissions(dir / "plain.txt", fs::perms::owner_all);
  SpawnOptions good, bad;
  good.argv = {"true"};
  bad.argv = {(dir / "plain.txt").string()};
  ChildProcess::spawn(good)->wait();  // the starting threads and their descriptors exist from here on
  const int before = open_descriptors(), zombies_before = zombie_children();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ChildProcess::spawn(good)->wait(), 0);
    EXPECT_THROW(ChildProcess::spawn(bad), SpawnError);
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_LE(zombie_children(), zombies_before);  // an earlier one may be reaped meanwhile
}

// With every descriptor in use a child cannot be started: a spawn error, and
// nothing is left that could be signalled.
TEST(ChildProcessHandle, NoDescriptorLeftIsASpawnError) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  int lowest_free = ::fcntl(0, F_DUPFD, 0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit none_left = before;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  SpawnOptions o;
  o.argv = {"true"};
  o.stdout_mode = Output::Null;
  o.stderr_mode = Output::Null;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  bool refused = false;
  try {
    ChildProcess::spawn(o);
  } catch (const SpawnError&) {
    refused = true;
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_TRUE(refused);
}

// A child is put in a session of its own only when that is asked for.
TEST(ChildProcessHandle, ANewSessionOnlyWhenAskedFor) {
  for (bool new_session : {false, true}) {
    SpawnOptions o;
    o.argv = {"cut", "-d", " ", "-f", "6", "/proc/self/stat"};  // the session's ID
    o.new_session = new_session;
    o.stderr_mode = Output::Null;
    auto child = ChildProcess::spawn(o);
    std::string out, err;
    drain_output(*child, out, err, std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(child->wait_for(5s), 0);
    EXPECT_EQ(out, std::to_string(new_session ? child->pid() : ::getsid(0)) + "\n") << new_session;
  }
}

// A descriptor this process opened without close-on-exec (as a library
// may) never reaches a child.
TEST(ChildProcessHandle, AChildInheritsNoDescriptorBeyondItsStandardStreams) {
  int null_fd = ::open("/dev/null", O_RDONLY);
  int leaked = ::fcntl(null_fd, F_DUPFD, 40);
  ::close(null_fd);
  ASSERT_GE(leaked, 40);
  std::string probe = "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed";
  RunResult r = run_capture({"sh", "-c", probe}, 5s);
  ::close(leaked);
  EXPECT_EQ(r.out, "closed\n");
}

TEST(ChildProcessHandle, ADetachedChildIsReapedWhenItEnds) {
  SpawnOptions o;
  o.argv = {"sh", "-c", "exit 0"};
  auto child = ChildProcess::spawn(o);
  pid_t pid = child->pid();
  auto started = process_start_time(pid);
  child->detach();
  // A zombie keeps its /proc entry (and start time) until someone reaps it.
  EXPECT_TRUE(test::eventually([&] { return process_start_time(pid) != started; })) << "state " << proc_state(pid);
}

TEST(ChildProcessHandle, AFailureBeforeTheProgramRunsIsASpawnError) {
  test::TempDir dir;
  fs::path plain = dir / "plain.txt";
  std::ofstream(plain) << "not a program";
  fs::permissions(plain, fs::perms::owner_all);
  struct Case {
    std::vector<std::string> argv;
    std::optional<fs::path> cwd;
  };
  for (const Case& c : {Case{{"true"}, dir / "missing"}, Case{{plain.string()}, std::nullopt},
                        Case{{"no-such-program-here"}, std::nullopt}}) {
    SCOPED_TRACE(c.argv[0]);
    SpawnOptions o;
    o.argv = c.argv;
    o.cwd = c.cwd;
    EXPECT_THROW(ChildProcess::spawn(o), SpawnError);
  }
}

// A folder and a file without the execute right of the same name, on the
// PATH before the program, are passed over, by the lookup of the starter and
// by which().
TEST(ProgramLookup, PassesOverFoldersAndFilesThatCannotRun) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "tool");
  test::write_file(dir / "b" / "tool", "#!/bin/sh\necho from-b\n");
  fs::permissions(dir / "b" / "tool", fs::perms::owner_read | fs::perms::owner_write);
  test::write_file(dir / "c" / "tool", "#!/bin/sh\necho from-c\n");
  fs::permissions(dir / "c" / "tool", fs::perms::owner_all);
  const std::string path = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();

  SpawnOptions with_path;
  with_path.env = {{"PATH", path}};
  EXPECT_EQ(run_capture({"tool"}, 5s, std::nullopt, with_path).out, "from-c\n");

  test::ScopedEnv scoped_path("PATH", path);
  struct Case {
    std::string name;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"tool", dir / "c" / "tool"},
      {"", std::nullopt},
      {"missing", std::nullopt},
      {(dir / "c" / "tool").string(), dir / "c" / "tool"},  // a path is taken as it is
      {(dir / "b" / "tool").string(), std::nullopt},
      {(dir / "nowhere" / "tool").string(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(which(c.name), c.found) << c.name;
}

// The child's environment is this process's with the changes: a name set
// twice or over an existing one appears once, with its last value.
TEST(ChildEnvironment, EachNameAppearsOnceWithItsLastValue) {
  SpawnOptions base;
  base.env = {
      {"HOME", "/changed"}, {"VESK_NEW", "1"}, {"VESK_NEW", "2"}, {"VESK_GONE", "x"}, {"VESK_GONE", std::nullopt}};
  RunResult r = run_capture({"env"}, 5s, std::nullopt, base);
  std::map<std::string, std::vector<std::string>> values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  EXPECT_EQ(values["HOME"], std::vector<std::string>{"/changed"});
  EXPECT_EQ(values["VESK_NEW"], std::vector<std::string>{"2"});
  EXPECT_EQ(values.count("VESK_GONE"), 0u);
  EXPECT_EQ(values["PATH"].size(), 1u);
}

// A child held stopped goes on afterwards; one that was stopped already
// (a paused job) stays stopped.
TEST(StoppedChild, HoldsARunningChildAndLeavesAPausedOneStopped) {
  SpawnOptions o;
  o.argv = {"sleep", "60"};
  auto child = ChildProcess::spawn(o);
  {
    StoppedChild held(*child);
    EXPECT_EQ(proc_state(child->pid()), 'T');
  }
  EXPECT_TRUE(test::eventually([&] { return proc_state(child->pid()) != 'T'; }));

  ASSERT_TRUE(suspend_process(*child).ok);
  ASSERT_TRUE(test::eventually([&] { return proc_state(child->pid()) == 'T'; }));
  { StoppedChild held(*child); }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(proc_state(child->pid()), 'T');
  ASSERT_TRUE(resume_process(*child).ok);
  EXPECT_TRUE(test::eventually([&] { return proc_state(child->pid()) != 'T'; }));

  // An ended child is neither stopped nor resumed.
  child->kill();
  child->wait();
  { StoppedChild held(*child); }
  EXPECT_EQ(proc_state(child->pid()), '?');
}

TEST(SystemFacts, FreeMemoryAndProcessors) {
  unsigned long long kb = 0;
  std::ifstream in("/proc/meminfo");
  for (std::string key; in >> key;) {
    if (key == "MemAvailable:") {
      in >> kb;
      break;
    }
  }
  ASSERT_GT(kb, 0u);
  auto bytes = available_memory_bytes();
  ASSERT_TRUE(bytes);
  // Free memory moves while it is read: within a half of the value read here.
  EXPECT_GT(*bytes, kb * 1024 / 2);
  EXPECT_LT(*bytes, kb * 1024 * 3 / 2);
  EXPECT_EQ(processor_count(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace vesk::process
