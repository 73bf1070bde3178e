// The job engine with the real tools: ffmpeg on clips made at test time, and
// yt-dlp fetching a generated video from a loopback HTTP server.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/jobs/engine/ffmpeg_run.h"
#include "tests/jobs/job_test_support.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds helpers for jobs that run real binaries. A launched job works in the background, so a test
// calls wait_worker() before it checks the final events, files or recorded state. Pause and cancel
// are the exception: they need the child still running.
class JobEngineE2eTest : public JobEngineTest {
 protected:
  // The first element of an onProgress event is the percent; whatever follows it, such as speed
  // and remaining time, is dropped here.
  std::vector<double> percents() const {
    std::vector<double> out;
    for (const auto& e : page.events("onProgress")) out.push_back(e[0].get<double>());
    return out;
  }
  // The quotes keep a path with spaces as one argument. Nothing is escaped, so the path itself
  // must not hold a double quote.
  std::string q(const fs::path& path) const { return "\"" + path.string() + "\""; }
  // Checks only that the engine accepted the command; how the job went is known after
  // wait_worker(). The check is an EXPECT, so a refused launch is reported and the test still runs
  // on.
  Json launch(const std::string& binary, const std::string& args, const RunCommandOptions& o = {}) {
    Json r = engine->run_command(binary, args, o);
    EXPECT_EQ(r, (Json{{"ok", true}}));
    return r;
  }
  // A stand-in "ffmpeg" that runs the real one as its child: a tree of two.
  std::string ffmpeg_tree() {
    fs::create_directories(dir / "bin");
    fs::path p = dir / "bin" / "ffmpeg";
    // The script does not use exec, so the shell stays alive as the parent of the real ffmpeg.
    // That gives the two pids the pause test counts. The name matters too: the tool is told by its
    // file name, as the cancel_output_target cases in job_files_test.cpp show.
    test::write_file(p, "#!/bin/sh\n/usr/bin/ffmpeg \"$@\"\n");
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  // An encode that runs far longer than any test waits for.
  std::string endless_encode(const fs::path& out) const {
    // The -y lets ffmpeg replace an existing file without asking, which
    // CancelKeepsAnOverwrittenFile depends on.
    return "-f lavfi -i testsrc2=size=1280x720:rate=30 -t 3600 -c:v libx264 -preset veryslow -y " + q(out);
  }
  void wait_for_file(const fs::path& path) const {
    // Polls for about 10 seconds at most (1000 times 10 ms), then returns without an error, so the
    // caller's own checks have to notice a missing file. Existence is tested first because
    // file_size throws for a path that is not there.
    for (int i = 0; i < 1000 && !(fs::exists(path) && fs::file_size(path) > 0); ++i) std::this_thread::sleep_for(10ms);
  }
};

TEST_F(JobEngineE2eTest, FfmpegProgressRisesToOneCompletion) {
  test::make_test_clip(dir / "in.mp4", 8.0, 640, 480);
  launch("/usr/bin/ffmpeg",
         "-i " + q(dir / "in.mp4") + " -c:v libx264 -preset medium -c:a copy -y " + q(dir / "out.mkv"));
  wait_worker();
  std::vector<double> p = percents();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.back(), 100);
  // Leaves out the last value, the closing 100: everything before it must stay at 99 or below,
  // since 100 is kept for completion.
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    EXPECT_LE(p[i], 99) << i;
    // The first value has no predecessor to compare with. Equal neighbours are allowed, so the bar
    // may stand still but not go back.
    if (i) {
      EXPECT_GE(p[i], p[i - 1]) << i;
    }
  }
  // The first element tells success and the third tells cancellation; compare the cancelled encode
  // below, which expects false and true in these places.
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  EXPECT_TRUE(fs::file_size(dir / "out.mkv") > 0);
  EXPECT_NE(log_text().find("job end: ok ("), std::string::npos);
}

// The page's ffmpeg command runs as the whole job: its progress to 100 and
// one completion. As a pipeline's phase it keeps to its share of the bar,
// leaves the completion to the pipeline and removes its temporary source.
TEST_F(JobEngineE2eTest, FfmpegRunAsTheJobOrAsAPhase) {
  test::make_test_clip(dir / "in.mp4", 2.0, 320, 240);
  const std::string encode = " -c:v libx264 -preset ultrafast -c:a copy -y ";
  FfmpegRunRequest whole;
  whole.args = "-i " + q(dir / "in.mp4") + encode + q(dir / "whole.mkv");
  EXPECT_EQ(run_ffmpeg(*engine, whole), (Json{{"ok", true}}));
  wait_worker();
  ASSERT_FALSE(percents().empty());
  EXPECT_EQ(percents().back(), 100);
  // As the whole job, the run's own end fills the bar up to the completion's last step.
  ASSERT_GE(percents().size(), 2u);
  EXPECT_EQ(percents()[percents().size() - 2], 99);
  EXPECT_EQ(page.events("onComplete").size(), 1u);

  // Drops the first run's events; otherwise its 100 and its completion would break the checks on
  // the phase.
  page.clear();
  // The phase deletes its source when it ends, so it gets a copy of its own.
  fs::copy_file(dir / "in.mp4", dir / "source.mp4");
  FfmpegRunRequest phase;
  phase.args = "-i " + q(dir / "source.mp4") + encode + q(dir / "phase.mkv");
  phase.signal_completion = false;
  phase.announce_outputs = false;
  phase.progress_range = {20, 60};
  phase.cleanup_input_path = (dir / "source.mp4").string();
  EXPECT_EQ(run_ffmpeg(*engine, phase), (Json{{"ok", true}}));
  wait_worker();
  std::vector<double> p = percents();
  // The loop below would pass on an empty list, so at least one progress event is demanded first.
  ASSERT_FALSE(p.empty());
  for (double v : p) {
    EXPECT_GE(v, 20);
    EXPECT_LE(v, 60);
  }
  EXPECT_TRUE(page.events("onComplete").empty());
  EXPECT_FALSE(fs::exists(dir / "source.mp4"));
  EXPECT_TRUE(has_log_line("[Media Pipeline] Temporary source file cleaned up."));
  EXPECT_GT(fs::file_size(dir / "phase.mkv"), 0u);
}

TEST_F(JobEngineE2eTest, FailingFfmpegIsRecordedWithItsLastLines) {
  launch("/usr/bin/ffmpeg", "-i " + q(dir / "missing.mp4") + " -y " + q(dir / "out.mp4"));
  wait_worker();
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  // This is ffmpeg's own exit status, recorded unchanged. Compare the overwrite refusal below,
  // where the engine records -1 instead.
  EXPECT_EQ(engine->state().last_run.code, 1);
  std::string text = log_text();
  size_t at = text.find("[WARNING] job end: FAILED code=1 (");
  ASSERT_NE(at, std::string::npos) << text;
  // The search starts at the failure record, so the message has to appear after it; the same text
  // earlier in the log does not count.
  EXPECT_NE(text.find("missing.mp4: No such file or directory", at), std::string::npos) << text;
}

TEST_F(JobEngineE2eTest, OverwriteRefusalKeepsTheExistingFile) {
  // ffmpeg 5.1 exits with status 1 here, with "-n" and at its prompt alike.
  for (const std::string flag : {"-n ", ""}) {
    // Both rounds share one page, and each must end with exactly one completion of its own.
    page.clear();
    fs::path existing = dir / "existing.mp4";
    test::write_file(existing, "");  // even an empty file is the user's
    launch("/usr/bin/ffmpeg", "-f lavfi -i testsrc=d=1 " + flag + q(existing));
    wait_worker();
    // The engine tells a refusal from an ordinary failure: ffmpeg's status 1 is replaced by -1.
    EXPECT_EQ(engine->state().last_run.code, -1) << flag;
    EXPECT_TRUE(has_log_line("[Error] Output file already exists and Overwrite is off -- nothing was written."))
        << flag;
    // The file is empty and the run failed, which looks just like a leftover of a failed
    // conversion. The cleanup must see that the file was there before the job.
    EXPECT_FALSE(has_log_line("[Cleanup] Removed the empty output file left by the failed conversion."));
    EXPECT_TRUE(fs::exists(existing)) << flag;
    EXPECT_EQ(page.events("onComplete").size(), 1u);
  }
}

TEST_F(JobEngineE2eTest, YtdlpFetchesAGeneratedVideoFromLoopback) {
  test::make_test_clip(dir / "www" / "clip.mp4", 2.0);
  test::LoopbackServer server;
  server.serve_folder("/media", dir / "www");
  server.start();
  fs::path out = dir / "out";
  // The title yt-dlp takes from this URL is the file's stem, so the template gives out/clip.mp4.
  launch("/usr/bin/yt-dlp", "-o " + q(out / "%(title)s.%(ext)s") + " " + q(server.url("/media/clip.mp4")));
  wait_worker();
  EXPECT_EQ(engine->state().last_run.code, 0) << testing::PrintToString(log_lines());
  EXPECT_TRUE(has_log_line("[download] Destination: " + (out / "clip.mp4").string()));
  // No post-processing: the destination is announced once, at the end.
  EXPECT_EQ(page.events("onOutputDetected"), std::vector<Json>{Json::array({(out / "clip.mp4").string()})});
  std::vector<double> p = percents();
  // Two values are needed because the search below stops one short of the end.
  ASSERT_GE(p.size(), 2u);
  // One file: the bar follows it, up to its end (no stop at 45 left for a second stream).
  for (size_t i = 0; i + 1 < p.size(); ++i) EXPECT_LE(p[i], p[i + 1]) << testing::PrintToString(p);
  // The closing 100 is left out, as it would satisfy the condition by itself.
  EXPECT_TRUE(std::any_of(p.begin(), p.end() - 1, [](double v) { return v > 45; })) << testing::PrintToString(p);
  EXPECT_EQ(p.back(), 100);
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  // Equal sizes show that the whole file arrived and not just its beginning.
  EXPECT_EQ(fs::file_size(out / "clip.mp4"), fs::file_size(dir / "www" / "clip.mp4"));
}

TEST_F(JobEngineE2eTest, YtdlpMergesSeparateStreams) {
  // A DASH set: separate video and audio that yt-dlp downloads and merges.
  // clang-format off
  test::ffmpeg_generate(dir / "www" / "clip.mpd",
                        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                         "sine=duration=4", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast",
                         "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-c:a", "aac", "-f", "dash",
                         "-seg_duration", "1", "-use_template", "1", "-use_timeline", "0"});
  // clang-format on
  test::LoopbackServer server;
  server.serve_folder("/media", dir / "www");
  server.start();
  fs::path out = dir / "out";
  RunCommandOptions o;
  // Stage percentages are multiplied by 0.8 here: 45 becomes 36, 85 becomes 68, 90 becomes 72 and
  // 98 becomes 78.4.
  o.progress_range = {0, 80};
  // "bv+ba" asks for the best video and the best audio as separate downloads, which forces the
  // merge this test is about.
  launch("/usr/bin/yt-dlp", "-f \"bv+ba\" -o " + q(out / "%(title)s.%(ext)s") + " " + q(server.url("/media/clip.mpd")),
         o);
  wait_worker();
  EXPECT_EQ(engine->state().last_run.code, 0) << testing::PrintToString(log_lines());
  fs::path merged = out / "clip.mp4";
  EXPECT_TRUE(fs::exists(merged));
  // The two part files are deleted after the merge, so only the merged file may be announced.
  EXPECT_EQ(page.events("onOutputDetected"), std::vector<Json>{Json::array({merged.string()})});
  // Video 0-45, audio 45-85, merge 90, deletion of the parts 98, scaled into 0-80.
  std::vector<double> p = percents();
  ASSERT_FALSE(p.empty());
  // The closing 100 is not scaled into the range. It is removed next, so that the stage checks see
  // only scaled values.
  EXPECT_EQ(p.back(), 100);
  p.pop_back();
  // The merge event splits the list: downloads come before it, the deletion of the parts after it.
  auto merge = std::find(p.begin(), p.end(), 72.0);
  ASSERT_NE(merge, p.end()) << testing::PrintToString(p);
  // The first value above 36 marks the start of the audio stage. If there is none, find_if returns
  // merge and the next check fails.
  auto second = std::find_if(p.begin(), merge, [](double v) { return v > 36; });
  EXPECT_NE(second, merge) << "no progress of the second file";
  for (auto it = p.begin(); it != second; ++it) EXPECT_LE(*it, 36);
  for (auto it = second; it != merge; ++it) EXPECT_TRUE(*it > 36 && *it <= 68) << *it;
  // After the merge only two values may occur: the merge stage itself and the deletion of the
  // parts.
  for (auto it = merge; it != p.end(); ++it) EXPECT_TRUE(*it == 72.0 || *it == 78.4) << *it;
  EXPECT_EQ(p.back(), 78.4);
}

TEST_F(JobEngineE2eTest, PauseResumeAndCancelARealEncode) {
  std::string ffmpeg = ffmpeg_tree();
  fs::path out = dir / "partial.mp4";
  launch(ffmpeg, endless_encode(out));
  ASSERT_TRUE(engine->wait_child_started(10s));
  // The cancel must find a partial file to delete, so the test waits until ffmpeg has written
  // something.
  wait_for_file(out);
  // Taken while the job runs, as the pids must be collected before the cancel ends the processes.
  ProcHandle root = engine->state().child;
  std::vector<pid_t> pids = test::tree_pids(root->pid());
  ASSERT_EQ(pids.size(), 2u);  // sh and ffmpeg

  EXPECT_EQ(engine->pause_download(), (Json{{"ok", true}, {"paused", true}}));
  // 'T' is the state Linux shows for a stopped process. Both processes must have it: stopping only
  // the shell would leave ffmpeg encoding.
  EXPECT_TRUE(test::all_in_state(pids, 'T'));
  EXPECT_EQ(engine->resume_download(), (Json{{"ok", true}, {"paused", false}}));
  EXPECT_TRUE(test::none_in_state(pids, 'T'));
  size_t paused_calls = 0;
  // Pause and resume each tell the page through the same function, so two scripts must contain its
  // name. The comparison adds 1 for a match and 0 otherwise.
  for (const auto& s : page.scripts()) paused_calls += s.find("window.veskDownloadPaused(") != std::string::npos;
  EXPECT_EQ(paused_calls, 2u);

  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
  // Checked before wait_worker(): when cancel_download() returns, the processes have ended and the
  // partial file is gone.
  EXPECT_TRUE(test::all_gone(pids));
  EXPECT_FALSE(fs::exists(out));
  wait_worker();
  // 130 is the shell convention for an interrupted program, 128 plus signal number 2. The job log
  // writes this code as "cancelled" and not as a failure.
  EXPECT_EQ(engine->state().last_run.code, 130);
  EXPECT_TRUE(engine->state().last_run.cancelled);
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({false, "", true, nullptr, nullptr})});
  // A late cancel changes nothing.
  EXPECT_EQ(engine->cancel_download()["action"], "none");
  EXPECT_EQ(page.events("onComplete").size(), 1u);
}

TEST_F(JobEngineE2eTest, CancelKeepsAnOverwrittenFile) {
  fs::path out = dir / "mine.mp4";
  test::write_file(out, "the user's own file");
  launch("/usr/bin/ffmpeg", endless_encode(out));
  ASSERT_TRUE(engine->wait_child_started(10s));
  // wait_for_file() would return at once, because the user's file already has content. A fixed
  // pause gives ffmpeg time to start on it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine->cancel_download()["ok"], true);
  wait_worker();
  // Only existence is checked: with -y ffmpeg may already have replaced the content, but the
  // cancel must not delete a file that was there before the job.
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(page.events("onComplete").size(), 1u);
}

TEST_F(JobEngineE2eTest, SideSubtitleFileBecomesOnePerTrack) {
  test::write_file(dir / "a.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
  test::write_file(dir / "b.srt", "1\n00:00:00,000 --> 00:00:01,000\nbonjour\n");
  // clang-format off
  test::ffmpeg_generate(dir / "in.mkv", {"-f", "lavfi", "-i", "testsrc=d=1", "-i", (dir / "a.srt").string(), "-i",
                                         (dir / "b.srt").string(), "-map", "0", "-map", "1", "-map", "2", "-c:v",
                                         "libx264", "-preset", "ultrafast", "-c:s", "srt", "-metadata:s:s:0",
                                         "language=eng", "-metadata:s:s:1", "language=fre"});
  // clang-format on
  // Stand-ins that print the arguments they were given.
  fs::create_directories(dir / "bin");
  for (const char* name : {"ffmpeg", "transcoder"}) {
    test::write_file(dir / "bin" / name, "#!/bin/sh\nfor a in \"$@\"; do echo \"arg: $a\"; done\n");
    fs::permissions(dir / "bin" / name, fs::perms::owner_all);
  }
  // Picks out the printed arguments in order; 5 is the length of "arg: ".
  auto args_seen = [&] {
    std::vector<std::string> out;
    for (const auto& l : log_lines())
      if (l.starts_with("arg: ")) out.push_back(l.substr(5));
    return out;
  };
  // Asks for both subtitle tracks in one file, which the engine has to turn into one output per
  // track.
  std::string text = "-i " + q(dir / "in.mkv") + " -map 0:s -c:s srt " + q(dir / "OUT.SRT");
  launch((dir / "bin" / "ffmpeg").string(), text);
  wait_worker();
  std::vector<std::string> expanded = args_seen();
  EXPECT_GT(expanded.size(), 6u) << testing::PrintToString(expanded);
  // The track's language goes between stem and extension, and the extension comes out in lower
  // case: OUT.SRT becomes OUT.eng.srt.
  EXPECT_NE(std::find(expanded.begin(), expanded.end(), (dir / "OUT.eng.srt").string()), expanded.end())
      << testing::PrintToString(expanded);

  // The second comparison is exact, so lines left from the first run would break it.
  page.clear();
  launch((dir / "bin" / "transcoder").string(), text);
  wait_worker();
  // For a binary not called ffmpeg the arguments pass through unchanged, apart from the quotes,
  // which were removed when the command was split.
  EXPECT_EQ(args_seen(), (std::vector<std::string>{"-i", (dir / "in.mkv").string(), "-map", "0:s", "-c:s", "srt",
                                                   (dir / "OUT.SRT").string()}));
}

}  // namespace
}  // namespace vesk::jobs
