// Completion events, cancel, pause and resume on real process trees.
#include <gtest/gtest.h>

#include "tests/jobs/job_test_support.h"

namespace vesk::jobs {
namespace {

using namespace std::chrono_literals;
using test::all_gone;
using test::all_in_state;
using test::none_in_state;
using test::start_tree;
using test::tree_pids;

// Takes the engine through a job's life: begin_job, then set_proc with a real shell tree, then
// cancel, pause, resume or a finish call. Results are read from the returned Json, the events and
// scripts the page received, and the engine's state. A cancel ends the job and reports it at once,
// but leaves cancel_requested set; the job's own finish call then consumes that flag instead of
// reporting a second time. Once a job has finished, later commands find nothing to act on.
TEST_F(JobEngineTest, CompletionEventsByCode) {
  // progress tells whether onProgress(100) comes before the completion; complete holds
  // onComplete's arguments, with success first, cancelled third, then the gallery files and the
  // block reason.
  struct Case {
    int code;
    bool progress;
    Json complete;
  };
  // Set once for all the cases: finishing does not clear the record, so the block reason appears
  // with each code, but the files only with code 0.
  engine->record().put_gallery_files(PathList{"/a.jpg", "/b.jpg"});
  engine->record().note_blocked("rate_limited");
  // Exit code 130 means cancelled and sends no progress. The failures -1 and 1 still move the bar
  // to 100 before reporting.
  const Case cases[] = {
      {0, true, Json::array({true, "", false, Json::array({"/a.jpg", "/b.jpg"}), "rate_limited"})},
      {130, false, Json::array({false, "", true, nullptr, "rate_limited"})},
      {-1, true, Json::array({false, "", false, nullptr, "rate_limited"})},
      {1, true, Json::array({false, "", false, nullptr, "rate_limited"})},
  };
  for (const auto& c : cases) {
    page.clear();
    engine->js_download_finished(c.code);
    auto all = page.all_events();
    ASSERT_EQ(all.size(), c.progress ? 2u : 1u) << c.code;
    if (c.progress) {
      EXPECT_EQ(all[0], std::make_pair(std::string("onProgress"), Json::array({100, "", ""})));
    }
    EXPECT_EQ(all.back(), std::make_pair(std::string("onComplete"), c.complete)) << c.code;
  }
  page.clear();
  // A pipeline failure sends three arguments only, even though the record still holds files and a
  // reason.
  engine->js_pipeline_failed();
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({false, "", false})});
}

TEST_F(JobEngineTest, CompletionUnlessCancelled) {
  engine->begin_job();
  engine->record().cancel();  // the request alone, as the cancel command makes it
  // The pending request swallows this completion, even with code 0, and is cleared by it.
  engine->js_download_finished_unless_cancelled(0);
  EXPECT_TRUE(page.events("onComplete").empty());
  EXPECT_FALSE(engine->state().cancel_requested);
  // With the request used up, the same call now reports normally, so one cancel silences one
  // completion.
  engine->js_download_finished_unless_cancelled(0);
  EXPECT_EQ(page.events("onComplete").size(), 1u);
  EXPECT_FALSE(engine->job_in_progress());
}

TEST_F(JobEngineTest, NothingToCancelPauseOrResume) {
  // No job was begun: each command refuses with its own info line, and cancel sends no completion
  // to the page.
  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", false}, {"action", "none"}}));
  EXPECT_EQ(engine->pause_download(), (Json{{"ok", false}, {"paused", false}}));
  EXPECT_EQ(engine->resume_download(), (Json{{"ok", false}, {"paused", false}}));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"[Info] No active download to cancel.", "[Info] No active download to pause.",
                                      "[Info] No active download to resume."}));
  EXPECT_TRUE(page.events("onComplete").empty());
}

TEST_F(JobEngineTest, OneJobAtATime) {
  EXPECT_TRUE(engine->try_begin_job());
  EXPECT_TRUE(engine->job_in_progress());
  EXPECT_TRUE(log_lines().empty());
  // The refusal is logged for the user, while a successful claim above logs nothing.
  EXPECT_FALSE(engine->try_begin_job());
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"ERROR: another job is still running - wait for it to end or cancel it first."});
  EXPECT_EQ(JobEngine::busy_refusal(), (Json{{"ok", false}, {"error", "another job is still running"}}));
  engine->js_download_finished(0);
  EXPECT_TRUE(engine->try_begin_job());  // the first job's end frees the engine
}

TEST_F(JobEngineTest, CancelStopsTheTreeAndRemovesWhatTheJobWrote) {
  std::string partial = (dir / "out.mp4").string();
  std::string kept = (dir / "kept.mp4").string();
  test::write_file(partial, "half");
  test::write_file(kept, "old");
  test::write_file(dir / "__temp_x.f137.mp4", "part");
  // The cleanup names temporary files by folder and name prefix, and the output by full path;
  // false says that the output was not there before the job. kept.mp4 matches neither, so it must
  // survive.
  engine->begin_job(CancelCleanup{{{dir.path().string(), "__temp_x"}}, CancelOutput{partial, false}});
  // A child whose own children ignore SIGTERM: they are killed after the grace.
  auto root = start_tree("sh -c 'trap \"\" TERM; sleep 60 & sleep 60; wait' & sleep 60 & wait", 4);
  // The PIDs are noted while the tree is alive, since a dead root can no longer be walked to its
  // descendants.
  std::vector<pid_t> pids = tree_pids(root->pid());
  engine->set_proc(root);

  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
  // An ignored signal stays ignored across exec, so the inner sleeps inherit the trap and outlive
  // SIGTERM.
  EXPECT_TRUE(all_gone(pids, 5s));
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(dir / "__temp_x.f137.mp4"));
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(engine->state().child, nullptr);
  EXPECT_TRUE(engine->state().cancel_requested);  // for the job's own end to find
  EXPECT_TRUE(has_log_line("[Cancelled] Download cancelled by user."));
  // Exactly one completion, with the cancelled flag true; the two nulls are there because no files
  // and no block reason were recorded.
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({false, "", true, nullptr, nullptr})});
  EXPECT_TRUE(page.events("onProgress").empty());
  EXPECT_NE(log_text().find("job end: cancelled ("), std::string::npos);
}

TEST_F(JobEngineTest, CancelKeepsAnOutputThatExistedBefore) {
  std::string existing = (dir / "existing.mp4").string();
  test::write_file(existing, "user's file");
  // The true flag marks the output as older than the job, so cancel stops the process but leaves
  // the file alone.
  engine->begin_job(CancelCleanup{{}, CancelOutput{existing, true}});
  engine->set_proc(start_tree("sleep 60", 0));
  EXPECT_EQ(engine->cancel_download()["ok"], true);
  EXPECT_EQ(test::read_file(existing), "user's file");
}

TEST_F(JobEngineTest, LateCancelLeavesAnEndedJobAlone) {
  std::string output = (dir / "done.mp4").string();
  test::write_file(output, "finished");
  engine->begin_job(CancelCleanup{{}, CancelOutput{output, false}});
  auto child = start_tree("exit 0", 0);
  child->wait();
  engine->set_proc(child);
  // Finishing before the cancel is the point here: it closes the job, so the cleanup registered
  // above must no longer delete the finished output.
  engine->js_download_finished(0);

  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", false}, {"action", "none"}}));
  EXPECT_EQ(engine->pause_download(), (Json{{"ok", false}, {"paused", false}}));
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_EQ(page.events("onComplete").size(), 1u);
  EXPECT_FALSE(engine->state().cancel_requested);
}

TEST_F(JobEngineTest, CancelBetweenTwoStepsOfAConversion) {
  // The previous step's process has ended; the job goes on: cancel ends it.
  engine->begin_job();
  auto step = start_tree("exit 0", 0);
  step->wait();
  engine->set_proc(step);
  // Unlike the late cancel, the job is still open here. The open job decides, not a live process,
  // so cancel succeeds although the child has already exited.
  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
  EXPECT_EQ(page.events("onComplete").size(), 1u);
  // The conversion then ends silently.
  engine->js_download_finished_unless_cancelled(-1);
  // Still one: the completion sent by cancel stands, and the conversion's failure code is
  // swallowed along with the request.
  EXPECT_EQ(page.events("onComplete").size(), 1u);
  EXPECT_FALSE(engine->state().cancel_requested);
}

TEST_F(JobEngineTest, CancelWithoutWindowIsSilent) {
  // With no window attached, cancel gives the same answer and still ends the job; only the page
  // calls are missing.
  events.attach(nullptr);
  engine->begin_job();
  auto child = start_tree("sleep 60", 0);
  engine->set_proc(child);
  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
  EXPECT_TRUE(page.scripts().empty());
  EXPECT_FALSE(engine->job_in_progress());
}

TEST_F(JobEngineTest, PauseAndResumeTheWholeTree) {
  engine->begin_job();
  // Five processes: the root shell, its own sleep, the inner shell and that shell's two sleeps.
  // The 4 passed to start_tree counts the descendants without the root.
  auto root = start_tree("sh -c 'sleep 60 & sleep 60; wait' & sleep 60 & wait", 4);
  std::vector<pid_t> pids = tree_pids(root->pid());
  ASSERT_EQ(pids.size(), 5u);
  engine->set_proc(root);

  EXPECT_EQ(engine->pause_download(), (Json{{"ok", true}, {"paused", true}}));
  // 'T' is the Linux state of a stopped process; the whole tree must be in it, not just the root.
  EXPECT_TRUE(all_in_state(pids, 'T'));
  EXPECT_TRUE(engine->state().paused());
  // Pausing twice is no error: the answer is the same, but only an info line is logged. Resuming
  // twice works alike.
  EXPECT_EQ(engine->pause_download(), (Json{{"ok", true}, {"paused", true}}));
  EXPECT_EQ(engine->resume_download(), (Json{{"ok", true}, {"paused", false}}));
  EXPECT_TRUE(none_in_state(pids, 'T'));
  EXPECT_EQ(engine->resume_download(), (Json{{"ok", true}, {"paused", false}}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[Paused] Download paused.", "[Info] Download is already paused.",
                                                   "[Resumed] Download resumed.", "[Info] Download is not paused."}));
  // Four commands gave two page calls, because the repeated pause and resume do not reach the
  // page.
  std::vector<std::string> calls;
  for (const auto& s : page.scripts())
    if (s.find("veskDownloadPaused") != std::string::npos) calls.push_back(s);
  EXPECT_EQ(calls, (std::vector<std::string>{"window.veskDownloadPaused && window.veskDownloadPaused(true);",
                                             "window.veskDownloadPaused && window.veskDownloadPaused(false);"}));
  // A paused tree is cancelled too (after both grace times).
  engine->timeouts.terminate_grace = engine->timeouts.descendants_grace = 200ms;
  // A stopped process does not act on SIGTERM until it is continued, whereas SIGKILL takes effect
  // at once, so the shortened grace times keep this step quick.
  ASSERT_EQ(engine->pause_download()["paused"], true);
  EXPECT_EQ(engine->cancel_download()["ok"], true);
  EXPECT_TRUE(all_gone(pids));
  EXPECT_FALSE(engine->state().paused());
}

TEST_F(JobEngineTest, PageFunctionFailureIsReported) {
  // Only the pause notification throws, so the signals to the processes still go through.
  page.on_script = [](const std::string& s) {
    if (s.find("veskDownloadPaused") != std::string::npos) throw PageError("page gone");
  };
  engine->begin_job();
  auto child = start_tree("sleep 60", 0);
  engine->set_proc(child);
  // On failure the answer carries the paused value from before the command: false for the pause
  // here, true for the resume below.
  EXPECT_EQ(engine->pause_download(), (Json{{"ok", false}, {"paused", false}}));
  EXPECT_TRUE(has_log_line("[Error] Failed to pause: page gone"));
  EXPECT_TRUE(engine->state().paused());  // the tree stays stopped
  EXPECT_EQ(engine->resume_download(), (Json{{"ok", false}, {"paused", true}}));
  EXPECT_TRUE(has_log_line("[Error] Failed to resume: page gone"));
}

TEST_F(JobEngineTest, ChildProcessesIncludeRunningTrials) {
  auto main = start_tree("sleep 60 & wait", 1);
  // exec replaces the shell with sleep, so the trial is a single process without descendants.
  auto trial = start_tree("exec sleep 60", 0);
  auto ended = start_tree("exit 0", 0);
  ended->wait();
  engine->set_proc(main);
  engine->set_gif_trials({trial, ended});
  // The main process itself is not listed: the two entries are its one sleep, then the running
  // trial. The ended trial is left out.
  auto listed = engine->child_processes(main->pid());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].pid, trial->pid());
  // Another PID: the descendants alone.
  EXPECT_TRUE(engine->child_processes(trial->pid()).empty());
  // This value is above the highest PID Linux can assign, so no such process exists; the answer is
  // an empty list, not an error.
  EXPECT_TRUE(engine->child_processes(0x3ffffff0).empty());
}

}  // namespace
}  // namespace vesk::jobs
