// The job's state record: every status against every event, then the races
// that matter (a cancel while the job is launching, a pause then a cancel,
// the job's own end after a cancel), the worker's place and the waits.
#include "app/jobs/job_state.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "tests/support/processes.h"

namespace vesk::jobs {
namespace {

using namespace std::chrono_literals;

// The order is a contract: event_name() uses an enumerator's value as an index into its array, so
// a new event needs a name at the same position, a case in apply() and a row in the table test.
// The two run_end events differ in the second argument that apply() passes to end_run(): true for
// the end of a whole job, false for the end of one phase of it.
enum class Event {
  launch,
  begin,
  child_started,
  started_without_child,
  pause,
  resume,
  cancel,
  run_end_of_job,
  run_end_of_phase,
  finish,
  finish_unless_cancelled,
  end_job,
};

const char* event_name(Event e) {
  static const char* const names[] = {"launch", "begin", "child started", "started without child", "pause", "resume",
                                      "cancel", "run end of job", "run end of phase", "finish",
                                      "finish unless cancelled", "end job"};
  // The index is not bounds-checked, so the array must hold as many names as Event has values.
  return names[static_cast<int>(e)];
}

// Turns the action into the short word that the table's effect column is compared with, so suspend
// reads "suspend" and kill_tree reads "kill". The "?" after the switch is reached by a value that
// is none of the cases and matches no row.
const char* action_name(ChildAction a) {
  switch (a) {
    case ChildAction::none:
      return "none";
    case ChildAction::suspend:
      return "suspend";
    case ChildAction::kill_tree:
      return "kill";
  }
  return "?";
}

// Gives the verdict as text, leaving out the step's child, trials and cleanup, which the race
// tests check on their own. The result is a plain char pointer, so callers wrap the expected word
// in std::string; otherwise EXPECT_EQ would compare addresses.
const char* verdict_name(const ControlStep& step) {
  switch (step.verdict) {
    case ControlStep::Verdict::no_job:
      return "no job";
    case ControlStep::Verdict::unchanged:
      return "unchanged";
    case ControlStep::Verdict::act:
      return "act";
  }
  return "?";
}

const char* run_end_name(const RunEnd& end) {
  // Cancelled is tested first and hides send_completion, so a "cancelled" cell in the table says
  // nothing about that flag. The cancel-while-launching test checks it separately.
  if (end.cancelled) return "cancelled";
  return end.send_completion ? "complete" : "silent";
}

// A record brought from idle to `status` the way a job gets there.
void reach(JobState& state, JobStatus status, const ProcHandle& child) {
  // Paused, cancelling and done are all reached through running, so their records already hold a
  // child. A launching record has none, and idle is the record as constructed. The route matters
  // to the table: resuming this paused record leads to running, not back to launching.
  switch (status) {
    case JobStatus::idle:
      return;
    case JobStatus::launching:
      state.launch({});
      return;
    case JobStatus::running:
      state.launch({});
      state.store_child(child);
      return;
    case JobStatus::paused:
      reach(state, JobStatus::running, child);
      state.pause();
      return;
    case JobStatus::cancelling:
      reach(state, JobStatus::running, child);
      state.cancel();
      return;
    case JobStatus::done:
      reach(state, JobStatus::running, child);
      state.end_run(0, true);
      return;
  }
}

// Applies `event`; what the caller is told to do ("-" for nothing).
std::string apply(JobState& state, Event event, const ProcHandle& child) {
  // Each case makes one call on the record and turns its answer into text. Calls without an answer
  // give "-", so a row can still state that nothing is asked of the caller.
  switch (event) {
    case Event::launch:
      state.launch({});
      return "-";
    case Event::begin:
      state.begin({});
      return "-";
    case Event::child_started:
      return action_name(state.store_child(child));
    case Event::started_without_child:
      state.mark_started();
      return "-";
    case Event::pause:
      return verdict_name(state.pause());
    case Event::resume:
      return verdict_name(state.resume());
    case Event::cancel:
      return verdict_name(state.cancel());
    case Event::run_end_of_job:
      return run_end_name(state.end_run(1, true));
    case Event::run_end_of_phase:
      return run_end_name(state.end_run(1, false));
    case Event::finish:
      state.finish();
      return "-";
    case Event::finish_unless_cancelled:
      // Uses the same words as run_end_name(), so both ways of ending a job read alike in the
      // table.
      return state.finish_unless_cancelled() ? "complete" : "silent";
    case Event::end_job:
      state.end_job();
      return "-";
  }
  return "?";
}

// GoogleTest builds a new fixture for each test, so every test starts with an idle record and a
// child handle of its own.
class JobStateTest : public testing::Test {
 protected:
  JobStatus status() const { return state.snapshot().status; }

  // A process that has ended: the record never signals, it only keeps it.
  ProcHandle child = test::start_tree("exit 0", 0);
  JobState state;
};

constexpr auto kIdle = JobStatus::idle;
constexpr auto kLaunching = JobStatus::launching;
constexpr auto kRunning = JobStatus::running;
constexpr auto kPaused = JobStatus::paused;
constexpr auto kCancelling = JobStatus::cancelling;
constexpr auto kDone = JobStatus::done;
// These positions are the columns of Row::from. Reordering them means reordering the cells of
// every row, since the loop pairs kStatuses[i] with from[i] and nothing else ties the two
// together.
constexpr std::array<JobStatus, 6> kStatuses = {kIdle, kLaunching, kRunning, kPaused, kCancelling, kDone};

// One cell of the table: the status the record must have after the event, and the word apply()
// must return for it.
struct Outcome {
  JobStatus to;
  const char* effect;
};

// One row per event: the outcome from each status, in the order of kStatuses.
struct Row {
  Event event;
  std::array<Outcome, 6> from;
};

// Runs 12 events from 6 statuses, 72 cases in all. To read a cell, take the pause row, second
// column: a launching job becomes paused and the caller is told to act. In the fifth column the
// same event finds a job being cancelled, answers "no job" and leaves the status as it was.
TEST_F(JobStateTest, EveryStatusAgainstEveryEvent) {
  const Row rows[] = {
      {Event::launch,
       {{{kLaunching, "-"}, {kLaunching, "-"}, {kLaunching, "-"}, {kLaunching, "-"}, {kLaunching, "-"}, {kLaunching, "-"}}}},
      {Event::begin,
       {{{kLaunching, "-"}, {kLaunching, "-"}, {kLaunching, "-"}, {kLaunching, "-"}, {kLaunching, "-"}, {kLaunching, "-"}}}},
      {Event::child_started,
       {{{kIdle, "none"}, {kRunning, "none"}, {kRunning, "none"}, {kPaused, "suspend"}, {kCancelling, "kill"},
         {kDone, "none"}}}},
      {Event::started_without_child,
       {{{kIdle, "-"}, {kRunning, "-"}, {kRunning, "-"}, {kPaused, "-"}, {kCancelling, "-"}, {kDone, "-"}}}},
      {Event::pause,
       {{{kIdle, "no job"}, {kPaused, "act"}, {kPaused, "act"}, {kPaused, "unchanged"}, {kCancelling, "no job"},
         {kDone, "no job"}}}},
      {Event::resume,
       {{{kIdle, "no job"}, {kLaunching, "unchanged"}, {kRunning, "unchanged"}, {kRunning, "act"},
         {kCancelling, "no job"}, {kDone, "no job"}}}},
      {Event::cancel,
       {{{kIdle, "no job"}, {kCancelling, "act"}, {kCancelling, "act"}, {kCancelling, "act"}, {kCancelling, "no job"},
         {kDone, "no job"}}}},
      {Event::run_end_of_job,
       {{{kDone, "complete"}, {kDone, "complete"}, {kDone, "complete"}, {kDone, "complete"},
         {kCancelling, "cancelled"}, {kDone, "complete"}}}},
      {Event::run_end_of_phase,
       {{{kIdle, "silent"}, {kLaunching, "silent"}, {kRunning, "silent"}, {kPaused, "silent"},
         {kCancelling, "cancelled"}, {kDone, "silent"}}}},
      {Event::finish, {{{kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}}}},
      {Event::finish_unless_cancelled,
       {{{kDone, "complete"}, {kDone, "complete"}, {kDone, "complete"}, {kDone, "complete"}, {kCancelling, "silent"},
         {kDone, "complete"}}}},
      {Event::end_job, {{{kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}}}},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < kStatuses.size(); ++i) {
      // Each cell needs its own record, because the event applied for the previous cell has
      // already changed that one.
      JobState fresh;
      reach(fresh, kStatuses[i], child);
      // Stops the test if the setup missed its status; otherwise the mismatch would be reported
      // against the event under test.
      ASSERT_EQ(fresh.snapshot().status, kStatuses[i]);
      std::string effect = apply(fresh, row.event, child);
      std::string where = std::string(event_name(row.event)) + " from " + status_name(kStatuses[i]);
      // Compares names instead of enum values so that a failure prints readable statuses. The
      // std::string on one side makes this a comparison of text, not of pointers.
      EXPECT_EQ(std::string(status_name(fresh.snapshot().status)), status_name(row.from[i].to)) << where;
      EXPECT_EQ(effect, row.from[i].effect) << where;
    }
  }
}

// The cancel comes before there is a process, so its step has nothing to stop. The duty passes to
// whoever stores a process later: both store calls must answer kill_tree, or a child started a
// moment too late would outlive the cancel.
TEST_F(JobStateTest, ACancelWhileLaunchingKillsTheChildThatStartsAfterIt) {
  state.launch({});
  ControlStep cancel = state.cancel();
  EXPECT_EQ(verdict_name(cancel), std::string("act"));
  EXPECT_EQ(cancel.child, nullptr);  // nothing to stop yet
  EXPECT_TRUE(state.wait_child_started(0ms));  // a cancel waits no longer for a child
  EXPECT_EQ(state.store_child(child), ChildAction::kill_tree);
  EXPECT_EQ(state.store_gif_trials({child}), ChildAction::kill_tree);
  // The worker sees its child end, then settles: cancelled, and silent.
  RunEnd end = state.end_run(-9, true);
  EXPECT_TRUE(end.cancelled);
  // The record reports 130 for a cancelled run, whatever code the child ended with; the -9 passed
  // in is not kept.
  EXPECT_EQ(end.code, 130);
  EXPECT_FALSE(end.send_completion);
  EXPECT_EQ(status(), kCancelling);  // the cancel's completion ends it
  state.finish();
  JobSnapshot s = state.snapshot();
  EXPECT_EQ(s.status, kDone);
  // The result of the run outlives the completion, so it can still be read once the job is done.
  EXPECT_EQ(s.last_run.code, 130);
  EXPECT_TRUE(s.last_run.cancelled);
  // The request is spent here because the worker's end has already consumed it. With the
  // completion first, it stays set until that end arrives.
  EXPECT_FALSE(s.cancel_requested);
}

// Follows one cancel from a paused job to its end: the step carries the child and the cleanup out
// of the record, cancel_stopped() lets go of the child, and end_job() closes the job.
TEST_F(JobStateTest, APauseThenACancelStopsThePausedTree) {
  std::vector<TempStem> stems = {{"/tmp", "__temp_x"}};
  // The cleanup is handed over at launch, so a cancel at any later moment finds it in the record.
  state.launch(CancelCleanup{stems, CancelOutput{"/tmp/out.mp4", false}});
  state.store_child(child);
  ControlStep pause = state.pause();
  EXPECT_EQ(pause.child, child);
  EXPECT_TRUE(state.snapshot().paused());

  ControlStep cancel = state.cancel();
  EXPECT_EQ(verdict_name(cancel), std::string("act"));
  EXPECT_EQ(cancel.child, child);  // the child to stop
  EXPECT_EQ(cancel.cleanup.temp_stems, stems);  // taken: removed once, by this cancel
  EXPECT_EQ(cancel.cleanup.output, (CancelOutput{"/tmp/out.mp4", false}));
  JobSnapshot s = state.snapshot();
  EXPECT_EQ(s.status, kCancelling);
  // Cancelling replaces paused instead of adding to it, so the job no longer counts as paused
  // while its tree is being stopped.
  EXPECT_FALSE(s.paused());
  EXPECT_EQ(s.child, child);  // still the job's until it is stopped
  EXPECT_TRUE(s.cleanup.temp_stems.empty());
  EXPECT_TRUE(s.cancel_requested);
  // Drops the child but not the status: the job stays cancelling, which is why resume and pause
  // are refused below.
  state.cancel_stopped();
  EXPECT_EQ(state.child(), nullptr);
  // Resume and pause now find no job: the tree is being stopped.
  EXPECT_EQ(verdict_name(state.resume()), std::string("no job"));
  EXPECT_EQ(verdict_name(state.pause()), std::string("no job"));
  state.end_job();  // the cancel without a window
  EXPECT_EQ(status(), kDone);
}

// The cancel's completion and the worker's end can arrive in either order, and the page must hear
// of one end. The request flag therefore outlives finish() and is consumed by the late end.
TEST_F(JobStateTest, TheJobsOwnEndAfterACancelIsSilentInEitherOrder) {
  // The cancel's completion first, then the worker's end.
  state.launch({});
  state.store_child(child);
  state.cancel();
  state.finish();
  EXPECT_EQ(status(), kDone);
  EXPECT_TRUE(state.cancel_requested());
  // Code 0 with true would normally send a completion. The pending request turns it into a silent,
  // cancelled end and is cleared by it.
  RunEnd end = state.end_run(0, true);
  EXPECT_TRUE(end.cancelled);
  EXPECT_FALSE(end.send_completion);
  EXPECT_FALSE(state.cancel_requested());
  EXPECT_EQ(status(), kDone);

  // A conversion: its end after the cancel is silent once, then counts again.
  state.begin({});
  state.store_child(child);
  state.cancel();
  state.finish();
  // The first call consumes the request and answers false. The second finds none and answers true,
  // so one cancel silences one end and not the next.
  EXPECT_FALSE(state.finish_unless_cancelled());
  EXPECT_TRUE(state.finish_unless_cancelled());
}

TEST_F(JobStateTest, APauseBeforeTheChildStartedHoldsForIt) {
  state.launch({});
  EXPECT_EQ(verdict_name(state.pause()), std::string("act"));
  // A pause does not count as a start, so the wait still times out. A cancel, by contrast,
  // releases the same wait.
  EXPECT_FALSE(state.wait_child_started(0ms));
  // The pause had no process to stop when it was asked for, so storing the child is where the
  // caller learns that it must be suspended.
  EXPECT_EQ(state.store_child(child), ChildAction::suspend);
  EXPECT_EQ(status(), kPaused);
  ControlStep resume = state.resume();
  EXPECT_EQ(resume.child, child);
  EXPECT_EQ(status(), kRunning);

  // Resumed before any child: back to launching, the next child runs freely.
  state.launch({});
  state.pause();
  EXPECT_EQ(verdict_name(state.resume()), std::string("act"));
  // Resume picks its target by whether a child is stored: running above, launching here.
  EXPECT_EQ(status(), kLaunching);
  EXPECT_EQ(state.store_child(child), ChildAction::none);
}

// Leaves a blocked note, a cancelled run, a child and an unspent cancel request behind, then
// checks that launch() clears them all.
TEST_F(JobStateTest, ANewJobForgetsTheLastOne) {
  state.launch({});
  state.store_child(child);
  state.note_blocked("rate_limited");
  state.cancel();
  state.end_job();
  // Without a request still pending, the checks below would pass without proving anything.
  ASSERT_TRUE(state.cancel_requested());
  state.launch({});
  JobSnapshot s = state.snapshot();
  EXPECT_EQ(s.status, kLaunching);
  EXPECT_FALSE(s.started);
  EXPECT_FALSE(s.cancel_requested);
  EXPECT_EQ(s.child, nullptr);
  EXPECT_EQ(s.last_run.code, -1);
  EXPECT_FALSE(s.last_run.cancelled);
  EXPECT_EQ(s.last_run.blocked, std::nullopt);
  // This is the point of the reset: a request left over from the last job would have this child
  // killed at its start.
  EXPECT_EQ(state.store_child(child), ChildAction::none);
}

// A cancel that arrives after the job's own end must neither reopen it nor leave a request behind.
TEST_F(JobStateTest, ALateCancelLeavesAnEndedJobAlone) {
  state.launch({});
  state.store_child(child);
  RunEnd end = state.end_run(0, true);
  EXPECT_TRUE(end.send_completion);
  EXPECT_EQ(verdict_name(state.cancel()), std::string("no job"));
  EXPECT_FALSE(state.cancel_requested());
  EXPECT_EQ(state.child(), child);  // kept after the job
}

// Trials are processes that run next to the main child. Pause, resume and cancel must hand them
// out together with it, and a trial stored during a pause must be suspended as well.
TEST_F(JobStateTest, TrialsBesideTheChildArePausedAndCancelledWithIt) {
  ProcHandle trial = test::start_tree("exit 0", 0);
  state.launch({});
  state.store_child(child);
  EXPECT_EQ(state.store_gif_trials({trial}), ChildAction::none);
  ControlStep pause = state.pause();
  EXPECT_EQ(pause.gif_trials, std::vector<ProcHandle>{trial});
  // Storing replaces the list, it does not append: after {trial} and then {trial, child} the steps
  // below carry two handles, not three. The child merely serves as a second handle.
  EXPECT_EQ(state.store_gif_trials({trial, child}), ChildAction::suspend);
  EXPECT_EQ(state.resume().gif_trials.size(), 2u);
  ControlStep cancel = state.cancel();
  EXPECT_EQ(cancel.gif_trials.size(), 2u);
  state.cancel_stopped();
  EXPECT_TRUE(state.snapshot().gif_trials.empty());
}

// Walks the single worker place through a refusal, a release without a run, a full run and a
// second reservation.
TEST_F(JobStateTest, OneWorkerPlace) {
  EXPECT_FALSE(state.wait_worker_done(0ms));  // no worker yet
  EXPECT_TRUE(state.reserve_worker());
  EXPECT_FALSE(state.reserve_worker());
  state.release_worker();  // a refused launch
  // Giving the place back is not a worker's end, so nobody waiting for one may be released by it.
  EXPECT_FALSE(state.snapshot().worker_done);
  EXPECT_TRUE(state.reserve_worker());
  state.launch({});
  // The end is signalled from another thread, as a real worker would do it. The 60 seconds are a
  // ceiling for a slow machine, not an expected delay.
  std::thread worker([&] { state.worker_finished(); });
  EXPECT_TRUE(state.wait_worker_done(60s));
  worker.join();
  JobSnapshot s = state.snapshot();
  EXPECT_FALSE(s.worker_busy);
  EXPECT_TRUE(s.worker_done);
  EXPECT_TRUE(state.reserve_worker());
  state.launch({});
  EXPECT_FALSE(state.snapshot().worker_done);  // the new worker's end is awaited
}

// Covers what releases the wait: no job, a stored child, a job marked as started without one, and
// a run that ended before any child came.
TEST_F(JobStateTest, WaitingForTheChild) {
  EXPECT_TRUE(state.wait_child_started(0ms));  // no job: nothing to wait for
  state.launch({});
  EXPECT_FALSE(state.wait_child_started(0ms));
  // The store may come before or during the wait, and both orders must end it. The join then comes
  // before the next launch() so that the thread is finished with the record.
  std::thread worker([&] { state.store_child(child); });
  EXPECT_TRUE(state.wait_child_started(60s));
  worker.join();

  state.launch({});
  state.mark_started();  // a job that runs no child of its own
  EXPECT_TRUE(state.wait_child_started(0ms));

  state.launch({});
  state.end_run(-1, true);  // its start failed
  // Without this release, a waiter would sit out its whole timeout for a process that can no
  // longer come.
  EXPECT_TRUE(state.wait_child_started(0ms));
}

// These values are handed over once: the reader takes them out, and a second read gets nullopt,
// which differs from an empty list. No job is launched here, so the record keeps them even while
// idle.
TEST_F(JobStateTest, WhatTheRunLeavesForLater) {
  state.put_gallery_files({"/a.jpg", "/b.jpg"});
  state.note_blocked("bot_check");
  CompletionExtras extras = state.finish();
  EXPECT_EQ(extras.gallery_files, (PathList{"/a.jpg", "/b.jpg"}));
  EXPECT_EQ(extras.blocked, "bot_check");
  EXPECT_EQ(state.finish().gallery_files, std::nullopt);  // taken by the first completion

  // The temporary gallery has its own take call, for the step that converts the files before the
  // job's completion is sent.
  state.put_temp_gallery({"/t/1.jpg"}, "/t");
  GalleryHandover taken = state.take_temp_gallery();
  EXPECT_EQ(taken.temp_files, PathList{"/t/1.jpg"});
  EXPECT_EQ(taken.temp_dir, "/t");
  EXPECT_EQ(state.take_temp_gallery().temp_files, std::nullopt);

  state.set_gallery_login_required(true);
  EXPECT_TRUE(state.snapshot().gallery.login_required);
}

}  // namespace
}  // namespace vesk::jobs
