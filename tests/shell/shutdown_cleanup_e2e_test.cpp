/*
 * Runs the shutdown clean-up against real shells and sleeps, and checks which processes die, by
 * which signal, what is printed and in which order the steps run. The fixture supplies steps that
 * only note their names, and each test adds the job or login step it is about; the first test
 * takes its steps from a real Backend instead. Child processes are listed before the clean-up,
 * since they can no longer be found through a parent that has died, and are then followed by pid
 * and start time.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/sessions/login_windows.h"
#include "app/shell/backend.h"
#include "app/shell/main_sequence.h"
#include "app/shell/shutdown_cleanup.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace pp = process;
using namespace std::chrono_literals;

// A pid alone is not enough, as the kernel may give it to a new process: a different start time
// means the one we knew has ended. A zombie counts as gone too, because a killed child keeps its
// entry until its parent reaps it.
bool gone(const pp::ProcessId& p) {
  auto start = pp::process_start_time(p.pid);
  if (!start || *start != p.start_time) return true;
  std::ifstream in("/proc/" + std::to_string(p.pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The process name sits in parentheses and may itself hold spaces or a ')', so the state is
  // looked up after the last one: in "42 (sleep) Z 1" it is the character two places on, Z.
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// Polls for about 1 s (100 times 10 ms), then gives the answer of one last look.
bool eventually_gone(const pp::ProcessId& p) {
  for (int i = 0; i < 100 && !gone(p); ++i) std::this_thread::sleep_for(10ms);
  return gone(p);
}

ProcessHandle spawn(std::vector<std::string> argv) {
  pp::SpawnOptions o;
  o.argv = std::move(argv);
  o.stdout_mode = o.stderr_mode = pp::Output::Null;
  return ProcessHandle(pp::ChildProcess::spawn(o));
}

// Waits until `pid` has `count` descendants.
std::vector<pp::ProcessId> descendants(pid_t pid, size_t count) {
  // Gives up after about 5 s and returns the shorter list, so callers check the size before they
  // index it.
  for (int i = 0; i < 500; ++i) {
    auto d = pp::list_descendants(pid);
    if (d.size() >= count) return d;
    std::this_thread::sleep_for(10ms);
  }
  return pp::list_descendants(pid);
}

// Gives each test a data folder of its own, a stream for the printed lines and a list of the steps
// that ran.
class ShutdownCleanup : public test::UserDataTest {
 protected:
  // The job and login steps stay unset; the clean-up then passes over them and prints no line for
  // them. The callbacks hold `this`, so the steps must not outlive the fixture.
  ShutdownSteps steps() {
    ShutdownSteps s;
    s.out = &out;
    s.telemetry_end = [this] { order.push_back("telemetry_end"); };
    s.close_native_player = [this] { order.push_back("player"); };
    s.release_remote_previews = [this](const std::string& reason) { order.push_back("previews " + reason); };
    s.stop_video_server = [this] { order.push_back("video server"); };
    return s;
  }
  std::ostringstream out;
  std::vector<std::string> order;
};

// The running job's shell and both of its children ignore SIGTERM (an ignored
// signal is inherited): all are gone within 2 s + 1 s.
TEST_F(ShutdownCleanup, TheRunningJobIgnoringTerminateIsGoneWithItsTwoChildren) {
  Backend backend;
  Json launched = backend.jobs.run_command("/bin/sh", "-c \"trap '' TERM; sleep 60 & sleep 60 & wait\"");
  ASSERT_EQ(launched["ok"], true) << launched;
  ProcessHandle job;
  // The child may appear in the job record only after run_command has returned, so this polls for
  // up to about 5 s.
  for (int i = 0; i < 500 && !job; ++i, std::this_thread::sleep_for(10ms)) job = backend.jobs.record().child();
  ASSERT_TRUE(job);
  // Two children also prove that the trap is set, as the shell sets it before it starts them.
  std::vector<pp::ProcessId> children = descendants(job->pid(), 2);
  ASSERT_EQ(children.size(), 2u);

  ShutdownSteps s = backend_shutdown_steps(backend, out);
  auto started = std::chrono::steady_clock::now();
  run_shutdown_cleanup(s);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(job->running());
  // A negative result is the signal that ended the process: SIGKILL here shows that the SIGTERM
  // before it had no effect.
  EXPECT_EQ(job->wait(), -SIGKILL);
  // The last SIGKILLs are sent, not awaited: give the kernel a moment.
  for (const auto& c : children) EXPECT_TRUE(eventually_gone(c)) << c.pid;
  // The job gets 2 s and its children 1 s; far below the 60 s they would
  // take on their own, with room for a sanitizer build on a busy machine.
  EXPECT_LT(took, 30s) << "the clean-up waited for children that ignore SIGTERM";
  EXPECT_EQ(out.str(),
            "[Cleanup] Active download/conversion process terminated (2 child(ren)).\n"
            "[Cleanup] Native player window destroyed.\n");
  EXPECT_NE(log().find("[INFO] Main window closed, starting shutdown cleanup"), std::string::npos);
}

TEST_F(ShutdownCleanup, APoliteJobEndsAtTheTerminateAndAnEndedOneIsLeftAlone) {
  ProcessHandle job = spawn({"sleep", "60"});
  ShutdownSteps s = steps();
  s.job_proc = [&] { return job; };
  run_shutdown_cleanup(s);
  // Only the start is compared, because the line about the native player follows.
  EXPECT_TRUE(out.str().starts_with("[Cleanup] Active download/conversion process terminated (0 child(ren)).\n"));
  EXPECT_EQ(job->wait(), -SIGTERM);
  EXPECT_EQ(order, (std::vector<std::string>{"telemetry_end", "player", "previews fermeture", "video server"}));

  // Ended before the clean-up (its orphaned child still runs): no line.
  std::ostringstream again;
  ProcessHandle ended = spawn({"sh", "-c", "sleep 60 & echo $! > " + (dir / "orphan").string()});
  // The shell must have ended before the clean-up looks at it. Its sleep lives on, and the test
  // kills it at the end through the pid written to the file.
  ended->wait();
  ShutdownSteps s2 = steps();
  s2.out = &again;
  s2.job_proc = [&] { return ended; };
  run_shutdown_cleanup(s2);
  EXPECT_EQ(again.str(), "[Cleanup] Native player window destroyed.\n");
  ::kill(std::stoi(test::read_file(dir / "orphan")), SIGKILL);
}

TEST_F(ShutdownCleanup, OpenLoginWindowsAreEnded) {
  LoginWindows windows;
  windows.set_program("/bin/sh");
  pid_t pid = windows.start({"-c", "trap '' TERM; sleep 60 & wait"}, dir.path());
  std::vector<pp::ProcessId> child = descendants(pid, 1);
  ASSERT_EQ(child.size(), 1u) << "the trap is set once the child runs";
  ShutdownSteps s = steps();
  // The shell ignores SIGTERM, so the whole grace period is spent before it is ended by force; 200
  // ms keeps the test short.
  s.stop_login_windows = [&] { return windows.terminate_all(200ms); };
  run_shutdown_cleanup(s);
  EXPECT_FALSE(windows.any_running());
  EXPECT_EQ(out.str(), "[Cleanup] Auth popup process terminated.\n[Cleanup] Native player window destroyed.\n");
  pp::signal_if_same(child[0], SIGKILL);  // the login window's own children are not its clean-up's business
}

TEST_F(ShutdownCleanup, EachStepIsGuardedOnItsOwn) {
  ShutdownSteps s = steps();
  // The return types are spelled out because a lambda that only throws would be deduced to return
  // void and would not fit a step that returns a value.
  s.job_proc = []() -> ProcessHandle { throw std::runtime_error("no job state"); };
  s.stop_login_windows = []() -> std::vector<std::string> { throw std::runtime_error("no auth state"); };
  s.close_native_player = [] { throw std::runtime_error("GL context lost"); };
  // Notes its name before throwing, which proves that it was reached. Its error is swallowed: the
  // expected output below has no line for it.
  s.stop_video_server = [this] {
    order.push_back("video server");
    throw std::runtime_error("silent");
  };
  run_shutdown_cleanup(s);
  EXPECT_EQ(out.str(),
            "[Cleanup] Error terminating active process: no job state\n"
            "[Cleanup] Error terminating auth popup: no auth state\n"
            "[Cleanup] Error destroying native player window: GL context lost\n");
  // A failed player close keeps the previews; the video server still stops.
  EXPECT_EQ(order, (std::vector<std::string>{"telemetry_end", "video server"}));
}

}  // namespace
}  // namespace vesk
