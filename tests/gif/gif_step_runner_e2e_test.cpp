// One step of a GIF conversion with small shell scripts as the tool: its
// output in the job log, progress from ffmpeg's time stamps, the silent
// step's failure report, the abort check, and a job already cancelled.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "app/gif/gif_step_runner.h"
#include "tests/gif/gif_test_support.h"

namespace vesk::gif {
namespace {

namespace fs = std::filesystem;

class GifStepRunnerTest : public GifConversionTest {
 protected:
  GifStep sh(const std::string& script) {
    GifStep s;
    s.argv = {"/bin/sh", "-c", script};
    s.name = "Step 9/9: Testing...";
    return s;
  }
  std::vector<double> percents() const {
    std::vector<double> out;
    for (const auto& e : page.events("onProgress")) out.push_back(e[0].get<double>());
    return out;
  }
  std::vector<std::string> shown_lines() const {
    std::vector<std::string> out;
    for (const std::string& s : page.scripts())
      if (s.rfind("window.veskAppendLog(", 0) == 0) out.push_back(s);
    return out;
  }
};

TEST_F(GifStepRunnerTest, OutputAndProgressOverTheStepsShare) {
  engine->begin_job();
  GifStepRunner run(*engine, ProgressScale{30, 100});
  GifStep step =
      sh("echo 'frame=1 time=00:00:04.50 bitrate=1'; echo 'caf\\303\\251' ; echo 'time=N/A'; "
         "echo 'time=00:01:00.00'; exit 0");
  step.range = {5, 90};
  step.total_duration = 10;
  EXPECT_EQ(run.run(step), 0);
  EXPECT_TRUE(has_log_line("[GIF] Step 9/9: Testing..."));
  std::vector<std::string> lines = shown_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "window.veskAppendLog(\"caf\\u00e9\");");
  // 4.5 s of 10 over 5-90 % is 43.25 %, mapped onto 30-100; a time past the
  // end gives the step's end; then the end of the range once more.
  std::vector<double> p = percents();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NEAR(p[0], 60.275, 1e-9);
  EXPECT_NEAR(p[1], 93, 1e-9);
  EXPECT_NEAR(p[2], 93, 1e-9);
  EXPECT_EQ(run_count(), 1u);
}

TEST_F(GifStepRunnerTest, ASilentStepReportsItsFailureWithItsLastLines) {
  engine->begin_job();
  GifStepRunner run(*engine, ProgressScale{});
  GifStep step = sh("for i in $(seq 1 20); do echo line $i; done; exit 3");
  step.silent = true;
  EXPECT_EQ(run.run(step), 3);
  std::vector<std::string> want{"[GIF] Step 9/9: Testing... failed (code 3)"};
  for (int i = 13; i <= 20; ++i) want.push_back("line " + std::to_string(i));
  EXPECT_EQ(log_lines(), want);
  EXPECT_TRUE(shown_lines().empty());

  page.clear();
  step = sh("echo fine");
  step.silent = true;
  EXPECT_EQ(run.run(step), 0);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(GifStepRunnerTest, TheAbortCheckStopsTheStep) {
  engine->begin_job();
  GifStepRunner run(*engine, ProgressScale{});
  GifStep step = sh("echo 'time=00:00:01.00'; sleep 30; echo never");
  step.total_duration = 10;
  std::vector<double> asked;
  step.abort_check = [&](double t) {
    asked.push_back(t);
    return true;
  };
  EXPECT_EQ(run.run(step), kGifStepAborted);
  EXPECT_EQ(asked, std::vector<double>{1.0});
  EXPECT_EQ(percents(), std::vector<double>{10.0});  // no push of the step's end
}

// A tool that closes its output and then hangs is killed once the exit
// wait (shortened here) has run out: -1 and the time-out line, for a
// silent step too, which then also reports its failure and last lines.
TEST_F(GifStepRunnerTest, AStepThatHangsAfterItsOutputIsKilledAtTheExitWait) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "shown");
    page.clear();
    engine->begin_job();
    GifStepRunner run(*engine, ProgressScale{});
    run.exit_wait = std::chrono::milliseconds(300);
    const fs::path pid_file = dir / (silent ? "silent.pid" : "shown.pid");
    GifStep step = sh("echo last words; echo $$ > '" + pid_file.string() + "'; exec >&- 2>&-; exec sleep 120");
    step.silent = silent;
    EXPECT_EQ(run.run(step), -1);
    std::vector<std::string> lines = log_lines();
    std::vector<std::string> want;
    if (!silent) want.push_back("[GIF] Step 9/9: Testing...");
    want.push_back("[GIF] Step 9/9: Testing... timed out after 10 minutes");
    if (silent) {
      want.push_back("[GIF] Step 9/9: Testing... failed (code -1)");
      want.push_back("last words");
    }
    EXPECT_EQ(lines, want);
    EXPECT_EQ(percents(), std::vector<double>{100.0});
    const pid_t pid = std::stoi(test::read_file(pid_file));
    EXPECT_NE(::kill(pid, 0), 0) << "the hanging tool still runs";
  }
}

TEST_F(GifStepRunnerTest, ACancelledJobStartsNoStep) {
  engine->begin_job();
  engine->record().cancel();
  GifStepRunner run(*engine, ProgressScale{});
  EXPECT_EQ(run.run(sh("echo hi")), kGifStepCancelled);
  EXPECT_EQ(run_count(), 0u);
  EXPECT_TRUE(page.scripts().empty());
}

}  // namespace
}  // namespace vesk::gif
