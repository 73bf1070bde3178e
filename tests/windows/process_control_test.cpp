// The process layer's Windows side: pausing through ntdll, the job object
// that ends the application's children with it, the tree kill and the
// hidden runs. The system tests run under Windows (or wine); elsewhere the
// calls must refuse.
#include "platform/windows/process_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "platform/windows/com_call.h"
#include "platform/windows/hidden_run.h"
#include "tests/windows/self_child.h"

namespace vesk::windows {
namespace {

// Exercises pausing, job binding, tree killing and hidden runs, mostly on real processes: this
// test program started again to run one disabled helper test. A helper prints a line when it is
// ready. The test waits for that line, acts on the child's id or handle, then reads the effect
// back from the system as a suspend count or a wait on the process handle. Where a grandchild is
// needed, the middle process prints its id and the test opens it by that id.
TEST(ProcessControl, ConstantsAndTheTreeKillCommand) {
  // Written as plain numbers because this test also builds where windows.h is absent; 2048 is
  // 0x0800, the access right to suspend and resume a process.
  EXPECT_EQ(kCreateNoWindow, 0x08000000u);
  EXPECT_EQ(kExeSuffix, ".exe");
  EXPECT_EQ(kProcessSuspendResume, 2048u);
  EXPECT_EQ(kill_tree_command(4242), (std::vector<std::string>{"taskkill", "/F", "/T", "/PID", "4242"}));
}

TEST(ProcessControl, AJobsPauseOrResumeThatFailedIsOneLineOfTheJobLog) {
  const SignalResult done{true, std::nullopt};
  EXPECT_EQ(pause_failure_line(done), std::nullopt);
  EXPECT_EQ(resume_failure_line(done), std::nullopt);
  // The err text picks the wording: "open" says that no process handle was obtained, while a
  // number is appended as the NTSTATUS.
  const SignalResult unopened{false, std::string("open")};
  EXPECT_EQ(pause_failure_line(unopened), "[Error] Failed to open process for pausing.");
  EXPECT_EQ(resume_failure_line(unopened), "[Error] Failed to open process for resuming.");
  // The status is printed as a signed 32-bit number: 0xC0000022 is 3221225506 unsigned, and less
  // 2^32 that is -1073741790.
  const SignalResult refused{false, std::string("-1073741790")};  // STATUS_ACCESS_DENIED
  EXPECT_EQ(pause_failure_line(refused), "[Error] Failed to pause: NTSTATUS -1073741790");
  EXPECT_EQ(resume_failure_line(refused), "[Error] Failed to resume: NTSTATUS -1073741790");
}

#if defined(_WIN32)

using test::SelfChild;

// Far above the ids Windows gives out in practice, so opening it fails.
constexpr std::uint32_t kNoSuchPid = 0x7FFFFFF0;

// The suspend count of a thread, read by one more suspension taken back at once.
DWORD suspend_count(HANDLE thread) {
  // SuspendThread returns the count from before the call: 0 for a running thread, 1 for one paused
  // once. A failure returns 0xFFFFFFFF, which matches neither expected value.
  DWORD previous = SuspendThread(thread);
  ResumeThread(thread);
  return previous;
}

TEST(Helper, DISABLED_Sleeps) {
  std::printf("ready\n");
  // Standard output is a pipe here and so buffered; without the flush the line would stay in this
  // process while it sleeps, and the waiting parent would time out.
  std::fflush(stdout);
  Sleep(INFINITE);
}

// Runs in the middle process and, once the sleeper is ready, does not return. The SelfChild
// destructor therefore never kills the sleeper, and its end must come from the job or from a tree
// kill.
void start_sleeper(bool bound) {
  SelfChild sleeper("Sleeps");
  ASSERT_TRUE(sleeper.line_after("ready"));
  if (bound) {
    EXPECT_EQ(bind_to_app_lifetime(sleeper.process()), sleeper.process());
  }
  // Printed after the binding, so whoever has read the id knows that the binding was already
  // attempted.
  std::printf("sleeper %u\n", static_cast<unsigned>(sleeper.pid()));
  std::fflush(stdout);
  Sleep(INFINITE);
}

TEST(Helper, DISABLED_StartsASleeper) { start_sleeper(false); }
TEST(Helper, DISABLED_StartsABoundSleeper) { start_sleeper(true); }

// The grandchild that `helper` started: opened to be watched, by its id.
HANDLE open_sleeper(SelfChild& helper) {
  std::optional<std::string> pid = helper.line_after("sleeper ");
  if (!pid) return nullptr;
  // The caller owns this handle and must close it. SYNCHRONIZE allows the waits, PROCESS_TERMINATE
  // the final cleanup.
  return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(*pid)));
}

TEST(ProcessControl, SuspendAndResumeStopEveryThreadOfTheProcess) {
  SelfChild child("Sleeps");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.line_after("ready"));
  EXPECT_EQ(suspend_count(child.thread()), 0u);

  SignalResult paused = suspend_process(child.pid());
  EXPECT_TRUE(paused.ok);
  EXPECT_EQ(paused.err, std::nullopt);
  // A pause adds one to the thread's count and a resume takes it off, so both pairs of calls must
  // read 0, 1, 0.
  EXPECT_EQ(suspend_count(child.thread()), 1u);
  SignalResult resumed = resume_process(child.pid());
  EXPECT_TRUE(resumed.ok);
  EXPECT_EQ(suspend_count(child.thread()), 0u);

  EXPECT_TRUE(suspend_pid(child.pid()));
  EXPECT_EQ(suspend_count(child.thread()), 1u);
  EXPECT_TRUE(resume_pid(child.pid()));
  EXPECT_EQ(suspend_count(child.thread()), 0u);
  // A process that is not stopped continues without complaint.
  EXPECT_TRUE(resume_pid(child.pid()));
  EXPECT_EQ(suspend_count(child.thread()), 0u);
}

TEST(ProcessControl, AProcessThatCannotBeOpenedIsReportedAsOpen) {
  // An empty result means that no process was opened, as distinct from a status returned by the
  // routine.
  EXPECT_EQ(nt_call_pid(kNoSuchPid, "NtSuspendProcess"), std::nullopt);
  SignalResult paused = suspend_process(kNoSuchPid);
  EXPECT_FALSE(paused.ok);
  EXPECT_EQ(paused.err, "open");
  EXPECT_EQ(resume_process(kNoSuchPid).err, "open");
  EXPECT_FALSE(suspend_pid(kNoSuchPid));
  EXPECT_FALSE(resume_pid(kNoSuchPid));
  EXPECT_EQ(pause_failure_line(paused), "[Error] Failed to open process for pausing.");
  // An unknown routine name is thrown, not folded into the empty result above.
  EXPECT_THROW(nt_call_pid(1, "NtNoSuchRoutine"), OsError);
}

TEST(ProcessControl, ClosingTheJobKillsItsProcesses) {
  SelfChild child("Sleeps");
  ASSERT_TRUE(child.line_after("ready"));
  {
    // The inner scope closes the job while the child's own handle stays open for the checks after
    // it.
    KillOnCloseJob job;
    EXPECT_TRUE(job.assign(child.process()));
    // A wait of zero that times out shows the child still running, so being assigned does not end
    // it.
    EXPECT_EQ(WaitForSingleObject(child.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  EXPECT_TRUE(child.ended());
  DWORD code = 0;
  GetExitCodeProcess(child.process(), &code);
  EXPECT_NE(code, static_cast<DWORD>(STILL_ACTIVE));
}

TEST(ProcessControl, ABoundChildDiesWithTheProcessThatBoundIt) {
  struct Case {
    const char* helper;
    bool dies;
  };
  // The unbound run shows that the bound one's end comes from the job.
  for (const Case& c : {Case{"StartsABoundSleeper", true}, Case{"StartsASleeper", false}}) {
    SelfChild helper(c.helper);
    ASSERT_TRUE(helper.started());
    // Opened while the helper still lives: the handle keeps naming this process even if its id is
    // reused later.
    HANDLE sleeper = open_sleeper(helper);
    ASSERT_NE(sleeper, nullptr) << c.helper;
    // Termination runs no destructors in the helper. The system closes its handles, and losing the
    // last handle to the job is what kills the bound sleeper.
    TerminateProcess(helper.process(), 1);
    ASSERT_TRUE(helper.ended());
    if (c.dies) {
      EXPECT_TRUE(test::process_ends(sleeper)) << c.helper;
    } else {
      EXPECT_EQ(WaitForSingleObject(sleeper, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << c.helper;
    }
    // The unbound sleeper would otherwise sleep on forever; for the bound one, already dead, the
    // call just fails.
    TerminateProcess(sleeper, 1);
    CloseHandle(sleeper);
  }
}

// Wine's taskkill knows no "/T" (it refuses the whole command).
bool taskkill_kills_trees() {
  HiddenRunResult help = run_hidden_capture({"taskkill", "/?"}, std::chrono::seconds(30));
  return help.output.find("/T") != std::string::npos;
}

TEST(ProcessControl, KillTreeEndsTheProcessAndItsDescendants) {
  EXPECT_NO_THROW(kill_tree(kNoSuchPid));  // a process already gone is no error
  if (!taskkill_kills_trees()) GTEST_SKIP() << "this system's taskkill cannot kill a tree";
  SelfChild helper("StartsASleeper");
  HANDLE sleeper = open_sleeper(helper);
  ASSERT_NE(sleeper, nullptr);
  // The helper must still be alive here, since the tree is found through parent ids.
  kill_tree(helper.pid());
  EXPECT_TRUE(helper.ended());
  EXPECT_TRUE(test::process_ends(sleeper));
  TerminateProcess(sleeper, 1);
  CloseHandle(sleeper);
}

TEST(HiddenRun, CapturesBothOutputsAndTheExitCode) {
  // The redirection sends "err" to standard error, so finding both words shows that the two
  // streams end up in one text.
  HiddenRunResult run =
      run_hidden_capture({"cmd.exe", "/c", "echo out& echo err 1>&2& exit 3"}, std::chrono::seconds(30));
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.output.find("out"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("err"), std::string::npos) << run.output;
  // A program that cannot be started throws and yields no exit code.
  EXPECT_THROW(run_hidden_capture({"vesk-no-such-program.exe"}, std::chrono::seconds(30)), OsError);
}

TEST(HiddenRun, ARunPastItsTimeIsEndedAndReported) {
  // This helper never ends by itself, so the limit of 100 ms is bound to pass.
  std::vector<std::string> sleeper = {test::own_program(), "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=Helper.DISABLED_Sleeps"};
  EXPECT_THROW(run_hidden_capture(sleeper, std::chrono::milliseconds(100)), OsError);
}

#else

TEST(ProcessControl, RefusesOffWindows) {
  EXPECT_THROW(nt_call_pid(1, "NtSuspendProcess"), OsError);
  EXPECT_THROW(suspend_process(1), OsError);
  EXPECT_FALSE(suspend_pid(1));
  EXPECT_FALSE(resume_pid(1));
  EXPECT_THROW(kill_tree(1), OsError);
  EXPECT_THROW(KillOnCloseJob(), OsError);
  // Any non-null address will do, as off Windows the handle is handed straight back.
  int object = 0;
  EXPECT_EQ(bind_to_app_lifetime(&object), &object);
  EXPECT_THROW(run_hidden_capture({"cmd.exe"}, std::chrono::seconds(1)), OsError);
}

#endif

}  // namespace
}  // namespace vesk::windows
