// The registry of running information processes and the cancel command,
// with real child processes that start children of their own.
#include "app/info/online/video_info_processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "app/info/online/video_info_pipe_lines.h"
#include "tests/support/processes.h"

namespace vesk {
namespace {

namespace pp = process;
using namespace std::chrono_literals;

// The script runs under a shell, so "&" in it gives the process children of its own.
InfoProcess spawn_shell(const std::string& script) {
  pp::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", script};
  return pp::ChildProcess::spawn(options);
}

// The descendants of a process once it has started `count` of them.
std::vector<pp::ProcessId> descendants_of(const InfoProcess& process, size_t count) {
  // Polls for up to five seconds, since children appear some time after the spawn. On failure the
  // list is empty, which the caller's size check turns into a clear test failure.
  for (int i = 0; i < 500; ++i) {
    auto found = pp::list_descendants(process->pid());
    if (found.size() >= count) return found;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(InfoProcesses, CancelWithNothingRunningKillsNothingButMovesTheGeneration) {
  InfoProcesses registry;
  EXPECT_EQ(registry.generation(), 0);
  EXPECT_EQ(registry.cancel(), (Json{{"ok", true}, {"killed", 0}}));
  EXPECT_EQ(registry.cancel(), (Json{{"ok", true}, {"killed", 0}}));
  // The generation counts cancel calls, not kills: two calls with nothing running move it from 0
  // to 2.
  EXPECT_EQ(registry.generation(), 2);
}

TEST(InfoProcesses, CancelKillsEveryRunningTreeAndCountsOnlyThoseStillRunning) {
  InfoProcesses registry;
  InfoProcess first = spawn_shell("sleep 30 & sleep 30");
  InfoProcess second = spawn_shell("sleep 30");
  InfoProcess done = spawn_shell("exit 0");
  // Waiting first makes sure this process has ended before the cancel, so three are registered but
  // only two are counted.
  ASSERT_EQ(done->wait(), 0);
  auto children = descendants_of(first, 2);
  ASSERT_EQ(children.size(), 2u);
  {
    // A registration lasts as long as its object. The inner block ends all three, and the registry
    // is empty right after it.
    InfoProcessRegistration a(registry, first), b(registry, second), c(registry, done);
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_EQ(registry.cancel(), (Json{{"ok", true}, {"killed", 2}}));
    // The cancel leaves the registry to the runs.
    EXPECT_EQ(registry.size(), 3u);
  }
  EXPECT_EQ(registry.size(), 0u);
  // Death by a signal is reported as the negative signal number, so SIGKILL gives -9.
  EXPECT_EQ(first->wait(), -SIGKILL);
  EXPECT_EQ(second->wait(), -SIGKILL);
  std::vector<pid_t> pids;
  for (const auto& child : children) pids.push_back(child.pid);
  EXPECT_TRUE(test::all_gone(pids, 5s));
  // A second cancel finds nothing running.
  InfoProcessRegistration again(registry, first);
  // `first` is registered again but already dead, so it adds nothing to the count, while the
  // generation still moves on.
  EXPECT_EQ(registry.cancel()["killed"], 0);
  EXPECT_EQ(registry.generation(), 2);
}

// Owns both ends of a pipe. A reader sees the end of the data only once the write end is closed,
// so tests choose that moment with close_write().
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    close_write();
    ::close(fds_[0]);
  }
  int read_end() const { return fds_[0]; }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    // The -1 marks the end as closed, so the destructor does not close a number that may since
    // belong to another file.
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

TEST(PipeLines, SplitsAtEveryLineEndAndDecodesBadBytes) {
  Pipe pipe;
  // LF, CR LF and a lone CR each end one line. Each of the two invalid bytes becomes its own
  // U+FFFD, and the last line is returned although nothing ends it.
  pipe.write("one\ntwo\r\nthree\rfour \xff\xfe\nlast");
  pipe.close_write();
  PipeLines lines(pipe.read_end());
  std::vector<std::string> got;
  while (auto line = lines.next(nullptr)) got.push_back(*line);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three", "four \xEF\xBF\xBD\xEF\xBF\xBD", "last"}));
}

TEST(PipeLines, ACarriageReturnAtTheEndOfAReadWaitsForItsLineFeed) {
  Pipe pipe;
  PipeLines lines(pipe.read_end(), 20ms);
  // The line feed comes 100 ms later, in a separate read. Ending the line at the CR and again at
  // the LF would give "a", "" and "b".
  pipe.write("a\r");
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    pipe.write("\nb\n");
    pipe.close_write();
  });
  std::vector<std::string> got;
  while (auto line = lines.next(nullptr)) got.push_back(*line);
  writer.join();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(PipeLines, StopsAtTheDeadlineOfAPipeThatStaysOpen) {
  Pipe pipe;
  // The write end stays open, so only the deadline can stop the second call. The unfinished
  // "partial" is not handed out as a line.
  pipe.write("kept\npartial");
  PipeLines lines(pipe.read_end(), 20ms);
  auto until = PipeLines::Clock::now() + 150ms;
  PipeLines::Deadline deadline = [&] { return std::optional(until); };
  EXPECT_EQ(lines.next(deadline), "kept");
  auto before = PipeLines::Clock::now();
  EXPECT_EQ(lines.next(deadline), std::nullopt);
  // Two seconds is a wide margin over the 150 ms deadline, so a slow machine does not fail the
  // test.
  EXPECT_LT(PipeLines::Clock::now() - before, 2s);
}

}  // namespace
}  // namespace vesk
