// The job's state record: every status against every event, then the races
// that matter (a cancel while the job is launching, a pause then a cancel,
// the job's own end after a cancel), the worker's place and the waits.
#include "app/jobs/engine/job_state.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "tests/support/processes.h"

namespace vesk::jobs {
namespace {

using namespace std::chrono_literals;

enum class Event {
  Launch,
  Begin,
  TryBegin,
  ChildStarted,
  StartedWithoutChild,
  Pause,
  Resume,
  Cancel,
  RunEndOfJob,
  RunEndOfPhase,
  Finish,
  FinishUnlessCancelled,
  EndJob,
};

const char* event_name(Event e) {
  // clang-format off
  static const char* const names[] = {"launch", "begin", "try begin", "child started", "started without child", "pause", "resume",
                                      "cancel", "run end of job", "run end of phase", "finish",
                                      "finish unless cancelled", "end job"};
  // clang-format on
  return names[static_cast<int>(e)];
}

const char* action_name(ChildAction a) {
  switch (a) {
    case ChildAction::None: return "none";
    case ChildAction::Suspend: return "suspend";
    case ChildAction::KillTree: return "kill";
  }
  return "?";
}

const char* verdict_name(const ControlStep& step) {
  switch (step.verdict) {
    case ControlStep::Verdict::NoJob: return "no job";
    case ControlStep::Verdict::Unchanged: return "unchanged";
    case ControlStep::Verdict::Act: return "act";
  }
  return "?";
}

const char* run_end_name(const RunEnd& end) {
  if (end.cancelled) return "cancelled";
  return end.send_completion ? "complete" : "silent";
}

// A record brought from idle to `status` the way a job gets there.
void reach(JobState& state, JobStatus status, const ProcHandle& child) {
  switch (status) {
    case JobStatus::Idle: return;
    case JobStatus::Launching: state.launch({}); return;
    case JobStatus::Running:
      state.launch({});
      state.store_child(child);
      return;
    case JobStatus::Paused:
      reach(state, JobStatus::Running, child);
      state.pause();
      return;
    case JobStatus::Cancelling:
      reach(state, JobStatus::Running, child);
      state.cancel();
      return;
    case JobStatus::Done:
      reach(state, JobStatus::Running, child);
      state.end_run(0, true);
      return;
  }
}

// Applies `event`; what the caller is told to do ("-" for nothing).
std::string apply(JobState& state, Event event, const ProcHandle& child) {
  switch (event) {
    case Event::Launch: state.launch({}); return "-";
    case Event::Begin: state.begin({}); return "-";
    case Event::TryBegin: return state.try_begin({}) ? "begun" : "refused";
    case Event::ChildStarted: return action_name(state.store_child(child));
    case Event::StartedWithoutChild: state.mark_started(); return "-";
    case Event::Pause: return verdict_name(state.pause());
    case Event::Resume: return verdict_name(state.resume());
    case Event::Cancel: return verdict_name(state.cancel());
    case Event::RunEndOfJob: return run_end_name(state.end_run(1, true));
    case Event::RunEndOfPhase: return run_end_name(state.end_run(1, false));
    case Event::Finish: state.finish(); return "-";
    case Event::FinishUnlessCancelled: return state.finish_unless_cancelled() ? "complete" : "silent";
    case Event::EndJob: state.end_job(); return "-";
  }
  return "?";
}

class JobStateTest : public testing::Test {
 protected:
  JobStatus status() const { return state.snapshot().status; }

  // A process that has ended: the record never signals, it only keeps it.
  ProcHandle child = test::start_tree("exit 0", 0);
  JobState state;
};

constexpr auto kIdle = JobStatus::Idle;
constexpr auto kLaunching = JobStatus::Launching;
constexpr auto kRunning = JobStatus::Running;
constexpr auto kPaused = JobStatus::Paused;
constexpr auto kCancelling = JobStatus::Cancelling;
constexpr auto kDone = JobStatus::Done;
constexpr std::array<JobStatus, 6> kStatuses = {kIdle, kLaunching, kRunning, kPaused, kCancelling, kDone};

struct Outcome {
  JobStatus to;
  const char* effect;
};

// One row per event: the outcome from each status, in the order of kStatuses.
struct Row {
  Event event;
  std::array<Outcome, 6> from;
};

TEST_F(JobStateTest, EveryStatusAgainstEveryEvent) {
  const Row rows[] = {
      {Event::Launch,
       {{{kLaunching, "-"},
         {kLaunching, "-"},
         {kLaunching, "-"},
         {kLaunching, "-"},
         {kLaunching, "-"},
         {kLaunching, "-"}}}},
      {Event::Begin,
       {{{kLaunching, "-"},
         {kLaunching, "-"},
         {kLaunching, "-"},
         {kLaunching, "-"},
         {kLaunching, "-"},
         {kLaunching, "-"}}}},
      {Event::TryBegin,
       {{{kLaunching, "begun"},
         {kLaunching, "refused"},
         {kRunning, "refused"},
         {kPaused, "refused"},
         {kCancelling, "refused"},
         {kLaunching, "begun"}}}},
      {Event::ChildStarted,
       {{{kIdle, "none"},
         {kRunning, "none"},
         {kRunning, "none"},
         {kPaused, "suspend"},
         {kCancelling, "kill"},
         {kDone, "none"}}}},
      {Event::StartedWithoutChild,
       {{{kIdle, "-"}, {kRunning, "-"}, {kRunning, "-"}, {kPaused, "-"}, {kCancelling, "-"}, {kDone, "-"}}}},
      {Event::Pause,
       {{{kIdle, "no job"},
         {kPaused, "act"},
         {kPaused, "act"},
         {kPaused, "unchanged"},
         {kCancelling, "no job"},
         {kDone, "no job"}}}},
      {Event::Resume,
       {{{kIdle, "no job"},
         {kLaunching, "unchanged"},
         {kRunning, "unchanged"},
         {kRunning, "act"},
         {kCancelling, "no job"},
         {kDone, "no job"}}}},
      {Event::Cancel,
       {{{kIdle, "no job"},
         {kCancelling, "act"},
         {kCancelling, "act"},
         {kCancelling, "act"},
         {kCancelling, "no job"},
         {kDone, "no job"}}}},
      {Event::RunEndOfJob,
       {{{kDone, "complete"},
         {kDone, "complete"},
         {kDone, "complete"},
         {kDone, "complete"},
         {kCancelling, "cancelled"},
         {kDone, "complete"}}}},
      {Event::RunEndOfPhase,
       {{{kIdle, "silent"},
         {kLaunching, "silent"},
         {kRunning, "silent"},
         {kPaused, "silent"},
         {kCancelling, "cancelled"},
         {kDone, "silent"}}}},
      {Event::Finish, {{{kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}}}},
      {Event::FinishUnlessCancelled,
       {{{kDone, "complete"},
         {kDone, "complete"},
         {kDone, "complete"},
         {kDone, "complete"},
         {kCancelling, "silent"},
         {kDone, "complete"}}}},
      {Event::EndJob, {{{kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}, {kDone, "-"}}}},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < kStatuses.size(); ++i) {
      JobState fresh;
      reach(fresh, kStatuses[i], child);
      ASSERT_EQ(fresh.snapshot().status, kStatuses[i]);
      std::string effect = apply(fresh, row.event, child);
      std::string where = std::string(event_name(row.event)) + " from " + status_name(kStatuses[i]);
      EXPECT_EQ(std::string(status_name(fresh.snapshot().status)), status_name(row.from[i].to)) << where;
      EXPECT_EQ(effect, row.from[i].effect) << where;
    }
  }
}

TEST_F(JobStateTest, ACancelWhileLaunchingKillsTheChildThatStartsAfterIt) {
  state.launch({});
  ControlStep cancel = state.cancel();
  EXPECT_EQ(verdict_name(cancel), std::string("act"));
  EXPECT_EQ(cancel.child, nullptr);            // nothing to stop yet
  EXPECT_TRUE(state.wait_child_started(0ms));  // a cancel waits no longer for a child
  EXPECT_EQ(state.store_child(child), ChildAction::KillTree);
  EXPECT_EQ(state.store_gif_trials({child}), ChildAction::KillTree);
  // The worker sees its child end, then settles: cancelled, and silent.
  RunEnd end = state.end_run(-9, true);
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(end.code, 130);
  EXPECT_FALSE(end.send_completion);
  EXPECT_EQ(status(), kCancelling);  // the cancel's completion ends it
  state.finish();
  JobSnapshot s = state.snapshot();
  EXPECT_EQ(s.status, kDone);
  EXPECT_EQ(s.last_run.code, 130);
  EXPECT_TRUE(s.last_run.cancelled);
  EXPECT_FALSE(s.cancel_requested);
}

TEST_F(JobStateTest, APauseThenACancelStopsThePausedTree) {
  std::vector<TempStem> stems = {{"/tmp", "__temp_x"}};
  state.launch(CancelCleanup{stems, CancelOutput{"/tmp/out.mp4", false}});
  state.store_child(child);
  ControlStep pause = state.pause();
  EXPECT_EQ(pause.child, child);
  EXPECT_TRUE(state.snapshot().paused());

  ControlStep cancel = state.cancel();
  EXPECT_EQ(verdict_name(cancel), std::string("act"));
  EXPECT_EQ(cancel.child, child);               // the child to stop
  EXPECT_EQ(cancel.cleanup.temp_stems, stems);  // taken: removed once, by this cancel
  EXPECT_EQ(cancel.cleanup.output, (CancelOutput{"/tmp/out.mp4", false}));
  JobSnapshot s = state.snapshot();
  EXPECT_EQ(s.status, kCancelling);
  EXPECT_FALSE(s.paused());
  EXPECT_EQ(s.child, child);  // still the job's until it is stopped
  EXPECT_TRUE(s.cleanup.temp_stems.empty());
  EXPECT_TRUE(s.cancel_requested);
  state.cancel_stopped();
  EXPECT_EQ(state.child(), nullptr);
  // Resume and pause now find no job: the tree is being stopped.
  EXPECT_EQ(verdict_name(state.resume()), std::string("no job"));
  EXPECT_EQ(verdict_name(state.pause()), std::string("no job"));
  state.end_job();  // the cancel without a window
  EXPECT_EQ(status(), kDone);
}

TEST_F(JobStateTest, TheJobsOwnEndAfterACancelIsSilentInEitherOrder) {
  // The cancel's completion first, then the worker's end.
  state.launch({});
  state.store_child(child);
  state.cancel();
  state.finish();
  EXPECT_EQ(status(), kDone);
  EXPECT_TRUE(state.cancel_requested());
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
  EXPECT_FALSE(state.finish_unless_cancelled());
  EXPECT_TRUE(state.finish_unless_cancelled());
}

TEST_F(JobStateTest, APauseBeforeTheChildStartedHoldsForIt) {
  state.launch({});
  EXPECT_EQ(verdict_name(state.pause()), std::string("act"));
  EXPECT_FALSE(state.wait_child_started(0ms));
  EXPECT_EQ(state.store_child(child), ChildAction::Suspend);
  EXPECT_EQ(status(), kPaused);
  ControlStep resume = state.resume();
  EXPECT_EQ(resume.child, child);
  EXPECT_EQ(status(), kRunning);

  // Resumed before any child: back to launching, the next child runs freely.
  state.launch({});
  state.pause();
  EXPECT_EQ(verdict_name(state.resume()), std::string("act"));
  EXPECT_EQ(status(), kLaunching);
  EXPECT_EQ(state.store_child(child), ChildAction::None);
}

TEST_F(JobStateTest, ANewJobForgetsTheLastOne) {
  state.launch({});
  state.store_child(child);
  state.note_blocked("rate_limited");
  state.cancel();
  state.end_job();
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
  EXPECT_EQ(state.store_child(child), ChildAction::None);
}

TEST_F(JobStateTest, ALateCancelLeavesAnEndedJobAlone) {
  state.launch({});
  state.store_child(child);
  RunEnd end = state.end_run(0, true);
  EXPECT_TRUE(end.send_completion);
  EXPECT_EQ(verdict_name(state.cancel()), std::string("no job"));
  EXPECT_FALSE(state.cancel_requested());
  EXPECT_EQ(state.child(), child);  // kept after the job
}

TEST_F(JobStateTest, TrialsBesideTheChildArePausedAndCancelledWithIt) {
  ProcHandle trial = test::start_tree("exit 0", 0);
  state.launch({});
  state.store_child(child);
  EXPECT_EQ(state.store_gif_trials({trial}), ChildAction::None);
  ControlStep pause = state.pause();
  EXPECT_EQ(pause.gif_trials, std::vector<ProcHandle>{trial});
  EXPECT_EQ(state.store_gif_trials({trial, child}), ChildAction::Suspend);
  EXPECT_EQ(state.resume().gif_trials.size(), 2u);
  ControlStep cancel = state.cancel();
  EXPECT_EQ(cancel.gif_trials.size(), 2u);
  state.cancel_stopped();
  EXPECT_TRUE(state.snapshot().gif_trials.empty());
}

TEST_F(JobStateTest, OneWorkerPlace) {
  EXPECT_FALSE(state.wait_worker_done(0ms));  // no worker yet
  EXPECT_TRUE(state.reserve_worker());
  EXPECT_FALSE(state.reserve_worker());
  state.release_worker();  // a refused launch
  EXPECT_FALSE(state.snapshot().worker_done);
  EXPECT_TRUE(state.reserve_worker());
  state.launch({});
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

// A launch that comes as the ended job's worker takes its last steps waits for
// it; one beside a job still under way is refused at once.
TEST_F(JobStateTest, ALaunchWaitsForTheWorkerOfAnEndedJobOnly) {
  ASSERT_TRUE(state.reserve_worker());
  state.launch({});
  {
    // The job is under way: refused without waiting for the worker's end.
    std::thread later([&] {
      std::this_thread::sleep_for(500ms);
      state.worker_finished();
    });
    EXPECT_FALSE(state.reserve_worker(60s));
    later.join();
  }
  ASSERT_TRUE(state.reserve_worker());
  state.launch({});
  state.end_run(0, true);  // its completion is sent
  std::thread worker([&] {
    std::this_thread::sleep_for(50ms);
    state.worker_finished();
  });
  EXPECT_TRUE(state.reserve_worker(60s));
  worker.join();
  EXPECT_TRUE(state.snapshot().worker_busy);
  // A worker that does not end within the grace keeps its place.
  state.launch({});
  state.end_run(0, true);
  EXPECT_FALSE(state.reserve_worker(10ms));
}

TEST_F(JobStateTest, WaitingForTheChild) {
  EXPECT_TRUE(state.wait_child_started(0ms));  // no job: nothing to wait for
  state.launch({});
  EXPECT_FALSE(state.wait_child_started(0ms));
  std::thread worker([&] { state.store_child(child); });
  EXPECT_TRUE(state.wait_child_started(60s));
  worker.join();

  state.launch({});
  state.mark_started();  // a job that runs no child of its own
  EXPECT_TRUE(state.wait_child_started(0ms));

  state.launch({});
  state.end_run(-1, true);  // its start failed
  EXPECT_TRUE(state.wait_child_started(0ms));
}

TEST_F(JobStateTest, WhatTheRunLeavesForLater) {
  state.put_gallery_files({"/a.jpg", "/b.jpg"});
  state.note_blocked("bot_check");
  CompletionExtras extras = state.finish();
  EXPECT_EQ(extras.gallery_files, (PathList{"/a.jpg", "/b.jpg"}));
  EXPECT_EQ(extras.blocked, "bot_check");
  EXPECT_EQ(state.finish().gallery_files, std::nullopt);  // taken by the first completion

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
