// The download command and its pipelines on the job engine, with a stand-in
// yt-dlp and stand-in conversions: dispatch, phases, names, progress shares
// and exactly one completion per job.
#include "app/jobs/pipelines/download_pipelines.h"

#include <gtest/gtest.h>

#include "app/core/json_values.h"
#include "app/jobs/pipelines/pipeline_commands.h"
#include "app/previews/frame_videos.h"
#include "tests/jobs/pipeline_test_support.h"
#include "tests/support/media.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The completion in its three-value form, as sent when a pipeline itself ends the job in failure.
// Ends that go through the engine's normal finish carry five values, so comparing with this also
// tells which side sent the end.
const Json kShortFailure = Json::array({false, "", false});

class DownloadPipelinesTest : public PipelineTest {
 protected:
  struct Call {
    std::string phase;
    Json params;
    ProgressRange range;
  };

  DownloadPipelinesTest() {
    // Sees the command lines the engine starts, ffmpeg as well as yt-dlp. The list is guarded by
    // the mutex because a command can be recorded on another thread than the test's.
    engine->neighbours.record_run_command = [this](const Args& argv) {
      std::lock_guard lock(mutex);
      started.push_back(argv);
    };
    PipelinePhases phases;
    phases.run_gif_conversion = [this](const Json& p, ProgressRange r) { return convert("gif", p, r); };
    // The folder to clean up comes as an argument of its own, outside the params, so it is
    // recorded separately and can be checked against what the command text claimed.
    phases.run_image_conversion = [this](const Json& p, ProgressRange r, const std::optional<std::string>& cleanup) {
      cleanup_dirs.push_back(cleanup);
      return convert("image", p, r);
    };
    phases.get_local_file_info = [this](const std::string& path) {
      calls.push_back({"info", path, {0, 0}});
      return local_info;
    };
    phases.frame_videos = {is_frame_video_key,  frame_video_entry, store_frame_video_entry,
                           frame_videos_folder, frame_video_files, release_frame_video};
    pipelines = std::make_unique<DownloadPipelines>(*engine, phases);
  }

  // A stand-in conversion: as an unbuilt one when `converts` is false (it
  // answers and sends nothing), else as the real ones (job begun, its end sent).
  Json convert(const std::string& phase, const Json& params, ProgressRange range) {
    // Recorded before any switch is looked at, so a conversion that throws or is cancelled still
    // shows up in calls. The switches are then tried in order: throws, cancelled_midway, converts.
    calls.push_back({phase, params, range});
    if (throws) throw std::runtime_error("boom");
    if (cancelled_midway) {
      // The cancel command has taken the job and not yet sent its end.
      engine->record().cancel();
      return Json{{"ok", false}, {"error", "Cancelled by user"}, {"cancelled", true}};
    }
    if (!converts) return Json{{"ok", false}, {"error", "run_" + phase + "_conversion is not available yet"}};
    engine->begin_job();
    // The code follows the answer that is about to be returned: a truthy "ok" gives 0, while a
    // false or absent one gives -1. An empty object thus ends the job as failed.
    engine->js_download_finished_unless_cancelled(json_truthy(json_member(answer, "ok")) ? 0 : -1);
    return answer;
  }

  // Returns the command's immediate answer. A plain yt-dlp or ffmpeg command carries on in a
  // worker after that, so tests call wait_worker() before they look at its effects.
  Json start(const std::string& command, std::optional<std::string> cookies = std::nullopt) {
    StartDownloadRequest r;
    r.command = command;
    r.cookies_txt = std::move(cookies);
    return pipelines->start_download(r);
  }
  // Returns a copy made under the lock, so the caller can go through it while the engine records
  // more.
  std::vector<Args> started_runs() {
    std::lock_guard lock(mutex);
    return started;
  }
  // The double quotes matter: the image and frame pipelines find the output path in its
  // double-quoted form, and the failure tests below show a bare and a single-quoted -o being
  // reported as missing.
  std::string q(const fs::path& p) const { return "\"" + p.string() + "\""; }

  std::unique_ptr<DownloadPipelines> pipelines;
  std::vector<Call> calls;
  std::vector<std::optional<std::string>> cleanup_dirs;  // of each image phase
  // With false, convert() begins no job and sends no end, which leaves the completion to the
  // pipeline.
  bool converts = true;
  bool throws = false;
  bool cancelled_midway = false;
  // What a working conversion returns; its "ok" also decides the code the job ends with.
  Json answer = Json{{"ok", true}};
  // The codecs an edit-safe job is told about its fetched source. A test that wants a re-encode
  // replaces them.
  Json local_info = Json{{"ok", true}, {"vcodec", "h264"}, {"acodec", "aac"}};
  std::mutex mutex;
  std::vector<Args> started;
};

// ---------- dispatch ----------

TEST_F(DownloadPipelinesTest, EachFormGoesToItsRunner) {
  // The text before the marker is ignored, and the local form wins even though the command also
  // contains the marker of the link form. The range of 0 to 100 below confirms it, since a link
  // job would leave part of the bar to the download.
  EXPECT_EQ(start("x|GIF_LOCAL_PIPELINE|input=/in.mp4|output=/o.gif|GIF_PIPELINE|"), (Json{{"ok", true}}));
  EXPECT_EQ(start("|IMAGE_LOCAL_PIPELINE|input=/in.png|container=webp"), (Json{{"ok", true}}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].phase, "gif");
  EXPECT_EQ(calls[0].params["input_path"], "/in.mp4");
  EXPECT_EQ(calls[0].range, (ProgressRange{0, 100}));
  EXPECT_EQ(calls[1].phase, "image");
  EXPECT_EQ(calls[1].params["container"], "webp");

  // Leading blanks do not stop the command from being recognised as yt-dlp.
  EXPECT_EQ(start("   yt-dlp -f b https://media.test/v/1"), (Json{{"ok", true}}));
  wait_worker();
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0]["args"].back(), "https://media.test/v/1");

  // Anything else is an ffmpeg command; a refused one still answers ok.
  EXPECT_EQ(start("YT-DLP -f b https://media.test/v/1"), (Json{{"ok", true}}));
  wait_worker();
  EXPECT_EQ(runs().size(), 1u);
  std::vector<Args> argvs = started_runs();
  ASSERT_EQ(argvs.size(), 2u);
  EXPECT_EQ(fs::path(argvs[1][0]).filename(), "ffmpeg");
  // The second recorded command has ffmpeg put in front and keeps "YT-DLP" as its first argument,
  // so the whole text was passed on as ffmpeg arguments.
  EXPECT_EQ(Args(argvs[1].begin() + 1, argvs[1].end()), (Args{"YT-DLP", "-f", "b", "https://media.test/v/1"}));
  EXPECT_EQ(start("ffmpeg -i \"unclosed"), (Json{{"ok", true}}));
  // The unbalanced quote stops the command while it is being split. The page learns of it from
  // this log line, not from the answer.
  EXPECT_TRUE(has_log_line("ERROR parsing args: No closing quotation"));

  std::string log = log_text();
  EXPECT_NE(log.find("job start: x|GIF_LOCAL_PIPELINE|"), std::string::npos);
  EXPECT_NE(log.find("job start: ffmpeg -i \"unclosed"), std::string::npos);
}

// An exception from a phase is caught in start_download() and becomes the returned error, a line
// on the page and an entry in the log file. No completion is sent for it.
TEST_F(DownloadPipelinesTest, AnErrorOnTheWayIsTheResult) {
  throws = true;
  EXPECT_EQ(start("|GIF_LOCAL_PIPELINE|input=a"), (Json{{"ok", false}, {"error", "boom"}}));
  EXPECT_EQ(log_lines(), Args{"ERROR starting download: boom"});
  EXPECT_TRUE(completions().empty());
  EXPECT_NE(log_text().find("start_download failed: boom"), std::string::npos);
}

// ---------- local jobs ----------

TEST_F(DownloadPipelinesTest, LocalJobsReduceTheConversionsResult) {
  // The answer is cut down to "ok" and "error": "path" and "cancelled" are dropped. An empty
  // answer gets the runner's default message, whereas {"ok": false} without an error yields a null
  // error. The last two cases begin no job in the conversion, so the pipeline has to send the end
  // itself.
  struct Case {
    bool converts;
    Json answer;
    const char* command;
    Json result;
    size_t own_completions;  // sent by the job itself
  } cases[] = {
      {true, {{"ok", true}, {"path", "/o.gif"}}, "|GIF_LOCAL_PIPELINE|input=a", {{"ok", true}}, 0},
      {true,
       {{"ok", false}, {"error", "bad input"}},
       "|GIF_LOCAL_PIPELINE|input=a",
       {{"ok", false}, {"error", "bad input"}},
       0},
      {true,
       {{"ok", false}, {"error", "Cancelled by user"}, {"cancelled", true}},
       "|GIF_LOCAL_PIPELINE|",
       {{"ok", false}, {"error", "Cancelled by user"}},
       0},
      {true, Json::object(), "|GIF_LOCAL_PIPELINE|", {{"ok", false}, {"error", "GIF conversion failed"}}, 0},
      {true, Json::object(), "|IMAGE_LOCAL_PIPELINE|", {{"ok", false}, {"error", "Image conversion failed"}}, 0},
      {true, {{"ok", false}}, "|IMAGE_LOCAL_PIPELINE|", {{"ok", false}, {"error", nullptr}}, 0},
      // Not built yet: its answer is the result, and the job ends once.
      {false,
       nullptr,
       "|GIF_LOCAL_PIPELINE|input=a",
       {{"ok", false}, {"error", "run_gif_conversion is not available yet"}},
       1},
      {false,
       nullptr,
       "|IMAGE_LOCAL_PIPELINE|input=a",
       {{"ok", false}, {"error", "run_image_conversion is not available yet"}},
       1},
  };
  for (const auto& c : cases) {
    // The page is cleared for each case so that the count of one completion below belongs to this
    // case alone.
    page.clear();
    converts = c.converts;
    answer = c.answer;
    EXPECT_EQ(start(c.command), c.result) << c.command << " " << c.answer.dump();
    std::vector<Json> done = completions();
    ASSERT_EQ(done.size(), 1u) << c.command << " " << c.answer.dump();
    if (c.own_completions) {
      // The three-value form comes from the pipeline and the five-value form from the conversion's
      // own finish, so this checks who ended the job as well as how often.
      EXPECT_EQ(done[0], kShortFailure);
    } else {
      EXPECT_EQ(done[0].size(), 5u);
    }
    EXPECT_FALSE(engine->job_in_progress());
  }
}

// A local job started while another job runs is refused and leaves that job
// as it was: its child stays the one that cancel stops.
TEST_F(DownloadPipelinesTest, ALocalJobWhileAnotherRunsIsRefusedAndLeavesItAlone) {
  engine->begin_job();
  process::SpawnOptions o;
  // A real process is needed, since the end of the test checks that cancel stops this very child.
  o.argv = {"sleep", "60"};
  ProcHandle running = process::ChildProcess::spawn(o);
  engine->set_proc(running);
  for (const char* command :
       {"|GIF_LOCAL_PIPELINE|input=/v.mp4|output=/v.gif", "|IMAGE_LOCAL_PIPELINE|input=/in.png"}) {
    EXPECT_EQ(start(command), (Json{{"ok", false}, {"error", "another job is still running"}})) << command;
    // Had the refused command begun a job, the record would have let go of this child and cancel
    // could no longer reach it.
    EXPECT_EQ(engine->record().child(), running);
    EXPECT_TRUE(engine->job_in_progress());
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
  // The sleep lasts 60 seconds, so an end within 30 can only come from the cancel.
  EXPECT_TRUE(running->wait_for(std::chrono::seconds(30)).has_value()) << "the first job's child was stopped";
}

// ---------- link to GIF ----------

TEST_F(DownloadPipelinesTest, GifFromALinkNamedAfterTheFetchedFile) {
  fs::path out = dir / "out";
  fs::create_directories(out);
  // The fetch leaves three files with the job's prefix: subtitles, a partial download and the
  // video. The pipeline must pass over the first two and convert the .mp4.
  plan({{"write", {"p1_Some video.en.vtt", "p1_Some video.mp4.part", "p1_Some video.mp4"}}});
  Json r = start("yt-dlp -f b -o " + q(out / "p1_%(title)s.%(ext)s") + " https://media.test/v/1 |GIF_PIPELINE|output=" +
                 (out / "x.gif").string() + "|tempprefix=p1|colors=64");
  EXPECT_EQ(r, (Json{{"ok", true}}));
  ASSERT_EQ(calls.size(), 1u);
  // The download has the first 30 percent of the bar and the conversion gets the rest.
  EXPECT_EQ(calls[0].range, (ProgressRange{30, 100}));
  EXPECT_EQ(calls[0].params["input_path"], (out / "p1_Some video.mp4").string());
  // The prefix "p1_" is removed from the fetched name, and the size and frame rate are appended.
  // The command gives neither, so 480 and 15 are used: "p1_Some video.mp4" becomes "Some
  // video_480_15.gif". The "x.gif" of the output pair is not used as the name.
  EXPECT_EQ(calls[0].params["output_path"], (out / "Some video_480_15.gif").string());
  EXPECT_EQ(calls[0].params["colors"], "64");
  EXPECT_EQ(calls[0].params["clip_args"], "");
  // The fetched video is a temporary input and is removed once the conversion has succeeded.
  EXPECT_FALSE(fs::exists(out / "p1_Some video.mp4"));
  for (const char* line :
       {"[GIF Pipeline] Phase 1: Downloading video...", "[GIF Pipeline] Phase 2: Converting to GIF...",
        "[GIF Pipeline] Cleaned up temporary video", "[GIF Pipeline] GIF created successfully!"})
    EXPECT_TRUE(has_log_line(line)) << line;
  std::vector<double> p = percents();
  ASSERT_GE(p.size(), 3u);
  for (size_t i = 0; i + 1 < p.size(); ++i) EXPECT_LE(p[i], 30) << i;
  EXPECT_EQ(p.back(), 100);
  EXPECT_EQ(completions().size(), 1u);
}

TEST_F(DownloadPipelinesTest, GifNames) {
  fs::path out = dir / "out";
  fs::create_directories(out);
  // With a title the name is title, res and fps joined by underscores. "My%3A clip%3F" decodes to
  // "My: clip?", becomes "My_ clip_", and with res 720 and fps 0, written as "copy", gives "My_
  // clip__720_copy.gif". A slash in the title or in res is replaced too, so "../x" stays part of
  // the file name. Without a title, "clip.gif" becomes "clip_gif.gif" so that the result does not
  // overwrite its own source.
  struct Case {
    const char* pairs;
    const char* written;  // name the fetch writes
    std::string output;   // -o path of the fetch
    std::string gif;
  } cases[] = {
      {"|title=My%3A clip%3F|res=720|fps=0", "clip.mp4", (out / "clip.mp4").string(),
       (out / "My_ clip__720_copy.gif").string()},
      {"|title=%20%20", "clip.mp4", (out / "clip.mp4").string(), (out / "_480_15.gif").string()},
      {"|title=a%2Fb|res=../x", "clip.mp4", (out / "clip.mp4").string(), (out / "a_b_.._x_15.gif").string()},
      // No title: the output pair, else the fetched name with its extension changed.
      {"", "clip.webm", (out / "clip.webm").string(), (out / "clip.gif").string()},
      {"", "clip.gif", (out / "clip.gif").string(), (out / "clip_gif.gif").string()},
  };
  for (const auto& c : cases) {
    calls.clear();
    plan({{"write", {c.written}}});
    // Only the cases with a title get an output pair; the others have to fall back to the name of
    // the fetched file.
    std::string output_pair =
        std::string(c.pairs).find("title") != std::string::npos ? "output=" + (out / "n.gif").string() : "";
    EXPECT_EQ(start("yt-dlp -o " + q(c.output) + " https://media.test/v/1|GIF_PIPELINE|" + output_pair + c.pairs),
              (Json{{"ok", true}}))
        << c.pairs;
    ASSERT_EQ(calls.size(), 1u) << c.pairs;
    EXPECT_EQ(calls[0].params["output_path"], c.gif) << c.pairs;
  }
}

TEST_F(DownloadPipelinesTest, GifFetchFailures) {
  fs::path out = dir / "out";
  fs::create_directories(out);
  // Three ways to end up without a video: the fetch exits with an error, it succeeds but writes
  // nothing, or it succeeds and leaves just a partial file. The last two share one message,
  // because exit code 0 alone does not prove that there is a file to convert.
  struct Case {
    Json plan;
    std::string command;
    Json result;
    std::string line;
  } cases[] = {
      {{{"exit", 1}},
       "yt-dlp -o " + q(out / "a.mp4") + " https://media.test/v/1|GIF_PIPELINE|",
       {{"ok", false}, {"error", "Download failed"}},
       "[GIF Pipeline] Download failed with code 1"},
      {Json::object(),
       "yt-dlp -o " + q(out / "%(title)s.%(ext)s") + " https://media.test/v/1|GIF_PIPELINE|",
       {{"ok", false}, {"error", "Downloaded video not found"}},
       "[GIF Pipeline] ERROR: downloaded video not found, nothing to convert"},
      {{{"write", {"p9_x.mp4.part"}}},
       "yt-dlp -o " + q(out / "p9_%(title)s.%(ext)s") + " https://media.test/v/1|GIF_PIPELINE|tempprefix=p9",
       {{"ok", false}, {"error", "Downloaded video not found"}},
       "[GIF Pipeline] ERROR: downloaded video not found, nothing to convert"},
  };
  for (const auto& c : cases) {
    page.clear();
    plan(c.plan);
    EXPECT_EQ(start(c.command), c.result) << c.line;
    EXPECT_TRUE(has_log_line(c.line)) << c.line;
    // The conversion was never reached, so the one completion has to come from the pipeline.
    EXPECT_EQ(completions(), std::vector<Json>{kShortFailure}) << c.line;
    EXPECT_TRUE(calls.empty());
  }
}

// ---------- a refused fetch never waits ----------

TEST_F(DownloadPipelinesTest, RefusedFetchEndsEveryPipelineAtOnce) {
  fs::create_directories(dir / "out");
  const std::string o = " -o " + q(dir / "out" / "a.mp4");
  // Two commands have an unclosed quote and two carry an option that is refused. Each of the four
  // link pipelines gets one, since each of them waits for its own first phase.
  const std::string bad[] = {
      "yt-dlp" + o + " \"https://media.test/v/1|GIF_PIPELINE|",
      "yt-dlp" + o + " https://media.test/v/1 --exec id|URL_MEDIA_PIPELINE|ffmpeg -i a video.mp4",
      "yt-dlp" + o + " \"https://media.test/v/1|IMAGE_CONVERSION_PIPELINE|container=png",
      "yt-dlp" + o + " https://media.test/v/1 --ffmpeg-location /x|IMAGE_FRAMES_URL_PIPELINE|share=k1",
  };
  for (const auto& command : bad) {
    page.clear();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(start(command), (Json{{"ok", false}, {"error", "Download failed"}})) << command;
    // A refused launch has no process whose end could be waited for, so a pipeline that waited
    // anyway would show up here as a long delay.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(completions(), std::vector<Json>{kShortFailure}) << command;
  }
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(calls.empty());
}

// ---------- link media ----------

TEST_F(DownloadPipelinesTest, MediaPipelineFetchesThenEncodesUnderTheTitle) {
  fs::path out = dir / "out";
  test::make_test_clip(dir / "source.mp4", 1.0, 160, 120);
  // The title is written to the file named by --print-to-file, and the pipeline names the result
  // after it. "A: clip" becomes "A_ clip.mp4", replacing the "video.mp4" of the encode command.
  plan({{"write", true}, {"copy_from", (dir / "source.mp4").string()}, {"print_title", true}, {"title", "A: clip"}});
  fs::path temp = out / "__temp_src.mp4";
  Json r = start("yt-dlp -f b -o " + q(temp) + " https://media.test/v/1 |URL_MEDIA_PIPELINE| ffmpeg -y -i " + q(temp) +
                 " -c copy " + q(out / "video.mp4"));
  EXPECT_EQ(r, (Json{{"ok", true}}));
  wait_worker();
  std::vector<Json> seen = runs();
  ASSERT_EQ(seen.size(), 1u);
  Args fetch_args = seen[0]["args"].get<Args>();
  auto print = std::find(fetch_args.begin(), fetch_args.end(), "--print-to-file");
  // Both operands of the option must be there before they are read below.
  ASSERT_LT(print + 2, fetch_args.end());
  EXPECT_EQ(*(print + 1), "title");
  fs::path title_file = *(print + 2);
  // The name carries the process id, which keeps title files of different processes apart.
  EXPECT_EQ(title_file.filename().string().rfind("vesk_title_" + std::to_string(::getpid()) + "_", 0), 0u);
  // The title file had a folder of its own, and the whole folder is gone once the job has ended.
  EXPECT_FALSE(fs::exists(title_file.parent_path()));
  // Before everything the page wrote.
  EXPECT_LT(print, std::find(fetch_args.begin(), fetch_args.end(), "-f"));

  EXPECT_TRUE(fs::file_size(out / "A_ clip.mp4") > 0);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(has_log_line("[Media Pipeline] Temporary source file cleaned up."));
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  std::vector<double> p = percents();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.back(), 100);
  // The bar must not fall back when the encode takes over from the download, so the two phases
  // have to report into adjoining shares.
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]) << i;
  // At least one value has to come from the download's share, the first 40 percent; a jump
  // straight to the encode would fail here.
  EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](double v) { return v > 0 && v <= 40; }));
}

TEST_F(DownloadPipelinesTest, MediaPipelineEndings) {
  fs::path out = dir / "out";
  fs::create_directories(out);
  const std::string fetch = "yt-dlp -o " + q(out / "src.webm") + " https://media.test/v/1";
  plan({{"write", true}});
  // Nothing but blanks after the marker counts as no second command. The fetch has already run by
  // then, so its file must be cleared away as well.
  EXPECT_EQ(start(fetch + " |URL_MEDIA_PIPELINE|   "), (Json{{"ok", false}, {"error", "Missing Phase 2 command"}}));
  EXPECT_TRUE(has_log_line("[Media Pipeline] Missing Phase 2 (encode) command"));
  EXPECT_EQ(completions(), std::vector<Json>{kShortFailure});
  // The fetched source went with the job's staging folder: nothing is left.
  EXPECT_TRUE(fs::is_empty(out));

  page.clear();
  plan({{"exit", 1}});
  EXPECT_EQ(start(fetch + "|URL_MEDIA_PIPELINE|ffmpeg -i a b.mp4"),
            (Json{{"ok", false}, {"error", "Download failed"}}));
  EXPECT_TRUE(has_log_line("[Media Pipeline] Download failed with code 1"));
  EXPECT_EQ(completions(), std::vector<Json>{kShortFailure});

  // Edit-safe: a source editors cannot read is re-encoded instead of copied.
  page.clear();
  plan({{"write", true}});
  local_info = Json{{"ok", true}, {"vcodec", "vp9"}, {"acodec", "opus"}};
  std::string src = (out / "src.webm").string();
  start(fetch + "|URL_MEDIA_PIPELINE|ffmpeg -i " + q(src) + " -c:v copy -c:a copy -y " + q(out / "e.mov") +
        " |EDIT_SAFE|");
  wait_worker();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().phase, "info");
  // The source as fetched, in the job's staging folder beside the output.
  fs::path probed = calls.back().params.get<std::string>();
  EXPECT_EQ(probed.filename(), "src.webm");
  // Two levels up is the output folder: the source sits in a hidden folder made for the job, right
  // beside the final file.
  EXPECT_EQ(probed.parent_path().parent_path(), out);
  EXPECT_EQ(probed.parent_path().filename().string().rfind(".vesk_media_", 0), 0u) << probed;
  Args encode = started_runs().back();
  // Joined with blanks so that an option and its value can be looked for together and in order.
  std::string joined;
  for (const auto& a : encode) joined += a + " ";
  // The command asked for "-c:v copy", but vp9 is replaced by an H.264 encode. The opus audio is
  // likewise turned into AAC below.
  EXPECT_NE(joined.find("-c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p"), std::string::npos) << joined;
  EXPECT_NE(joined.find("-c:a aac -b:a 320k"), std::string::npos) << joined;

  // A fetch without a quoted output has no staging folder: the encode runs as written.
  page.clear();
  plan({{"exit", 0}});
  start("yt-dlp https://media.test/v/1 |URL_MEDIA_PIPELINE|ffmpeg -i in.mp4 -y " + q(out / "plain.mp4"));
  wait_worker();
  // The last argument is the path as the command gave it, not one inside a staging folder.
  EXPECT_EQ(started_runs().back().back(), (out / "plain.mp4").string());
}

// The cancel arrives while the first phase is still running. The pipeline must return the
// cancelled result, never start the encode, and leave the single completion to the cancel command.
TEST_F(DownloadPipelinesTest, CancelDuringTheFetchEndsWithTheCancelsOwnCompletion) {
  plan({{"sleep", 30}});
  engine->timeouts.terminate_grace = std::chrono::milliseconds(200);
  Json result;
  // start() does not return until the fetch has ended, so it needs a thread of its own for the
  // test to be able to cancel meanwhile.
  std::thread pipeline([&] {
    result = start("yt-dlp -o " + q(dir / "a.mp4") + " https://media.test/v/1|URL_MEDIA_PIPELINE|ffmpeg -i a b.mp4");
  });
  // Polls for up to 500 times 20 ms, about ten seconds, until the fetch is really under way; an
  // earlier cancel would test a different moment.
  for (int i = 0; i < 500 && runs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(runs().empty());
  EXPECT_EQ(engine->cancel_download()["ok"], true);
  pipeline.join();
  // Read after the join, so the pipeline thread has finished writing it.
  EXPECT_EQ(result, (Json{{"ok", false}, {"error", "Cancelled by user"}, {"cancelled", true}}));
  // The third value marks the end as cancelled. A second entry would mean that the pipeline had
  // reported the same end too.
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", true, nullptr, nullptr})});
}

TEST_F(DownloadPipelinesTest, ConversionCancelledWhileTheCancelIsUnderwayLeavesTheEndToTheCancel) {
  // The conversion then cancels through the record directly, which sets the status but sends
  // nothing. That is the gap between a cancel being accepted and its completion going out.
  cancelled_midway = true;
  EXPECT_EQ(start("|GIF_LOCAL_PIPELINE|input=/v.mp4|output=/v.gif"),
            (Json{{"ok", false}, {"error", "Cancelled by user"}}));
  // Neither the conversion nor the pipeline may fill that gap with an end of its own, or the page
  // would get two.
  EXPECT_TRUE(completions().empty());
  EXPECT_TRUE(engine->job_in_progress());  // the cancel ends it
}

// ---------- images of a link ----------

TEST_F(DownloadPipelinesTest, ImagesOfAPostAreConvertedFromATemporaryFolder) {
  fs::path out = dir / "out";
  fs::path temp = out / "__temp_img_0123456789";
  std::vector<GalleryFallbackOptions> asked;
  // Takes the place of the fetch: it leaves an image in a temporary folder, passes folder and file
  // on through the job's record, and returns true to say that the link was handled.
  engine->neighbours.try_gallery_dl_fallback = [&](JobEngine& e, const std::string&, const Args&,
                                                   const GalleryFallbackOptions& o) {
    asked.push_back(o);
    fs::create_directories(temp);
    test::write_file(temp / "1.jpg", "x");
    e.record().put_temp_gallery(PathList{(temp / "1.jpg").string()}, temp.string());
    return true;
  };
  StartDownloadRequest request;
  // The command text also names an output folder and a folder to clean up. Neither may be
  // believed: the output folder comes from the path after -o, and the one to delete comes from the
  // job's record. The bare "lossless" has no "=" and is dropped, while the empty "quality=" is
  // kept as an empty string.
  request.command = "yt-dlp -o " + q(out / "%(title)s.%(ext)s") +
                    " https://media.test/p/1|IMAGE_CONVERSION_PIPELINE|container=png|quality=|lossless|output_dir=/"
                    "else|cleanup_temp_dir=/else"
                    "|gallery_title=My%20post";
  request.gallery_expected_count = 3;
  request.gallery_images_only = true;
  Json r = pipelines->start_download(request);
  EXPECT_EQ(r, (Json{{"ok", true}}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].convert_to_temp);
  // The fetch gets the decoded title, while the conversion's params below still hold "My%20post"
  // as it was written.
  EXPECT_EQ(asked[0].title, "My post");
  // What the page knows of the post goes on to the fetch: its stepped progress, its videos left out.
  EXPECT_EQ(asked[0].expected_count, 3);
  EXPECT_TRUE(asked[0].images_only);
  ASSERT_EQ(calls.size(), 1u);
  // Download and conversion have half of the bar each.
  EXPECT_EQ(calls[0].range, (ProgressRange{50, 100}));
  // clang-format off
  EXPECT_EQ(calls[0].params.dump(),
            Json({{"container", "png"}, {"quality", ""}, {"output_dir", out.string()}, {"gallery_title", "My%20post"},
                  {"input_paths", Json::array({(temp / "1.jpg").string()})}})
                .dump());
  // clang-format on
  // The fetched folder is named by the pipeline beside the record, never inside it.
  EXPECT_EQ(cleanup_dirs, std::vector<std::optional<std::string>>{temp.string()});
  // The pipeline has taken the files out of the record, so a later job cannot pick them up again.
  EXPECT_FALSE(engine->state().gallery.temp_files);
  EXPECT_EQ(completions().size(), 1u);

  // Not available yet: the fetched images go, and the job ends once.
  page.clear();
  calls.clear();
  // The same job with a conversion that does nothing. The command still answers ok, as the failure
  // is reported by the completion.
  converts = false;
  EXPECT_EQ(start("yt-dlp -o " + q(out / "x") + " https://media.test/p/1|IMAGE_CONVERSION_PIPELINE|"),
            (Json{{"ok", true}}));
  // In the first run the folder was handed to the conversion for cleaning. Here the conversion
  // never got that far, so the pipeline has to remove it.
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(completions(), std::vector<Json>{kShortFailure});
}

TEST_F(DownloadPipelinesTest, ImagePipelineFailures) {
  // The -o path has no quotes and is therefore not found. The job ends before any fetch is
  // started.
  EXPECT_EQ(start("yt-dlp -o out.jpg https://media.test/p/1|IMAGE_CONVERSION_PIPELINE|container=png"),
            (Json{{"ok", false}, {"error", "Missing output path"}}));
  EXPECT_TRUE(has_log_line("[Image Pipeline] Missing -o in Phase 1 command"));
  EXPECT_EQ(completions(), std::vector<Json>{kShortFailure});
  EXPECT_TRUE(runs().empty());

  page.clear();
  // Claims success but puts no images in the record. That has to count as a failed download, which
  // is why the log line below gives code 0.
  engine->neighbours.try_gallery_dl_fallback = [](JobEngine&, const std::string&, const Args&,
                                                  const GalleryFallbackOptions&) { return true; };
  EXPECT_EQ(start("yt-dlp -o \"/o/x\" https://media.test/p/1|IMAGE_CONVERSION_PIPELINE|"),
            (Json{{"ok", false}, {"error", "Download failed"}}));
  EXPECT_TRUE(has_log_line("[Image Pipeline] Download failed with code 0"));
  EXPECT_EQ(completions(), std::vector<Json>{kShortFailure});
}

// ---------- frames of a linked video ----------

TEST_F(DownloadPipelinesTest, FramesShareOneDownloadPerKey) {
  fs::path out = dir / "frames";
  plan({{"write", true}, {"title", "Post title"}});
  // Just the folder of the -o path is used; "ignored" is replaced by a name built from the share
  // key. The stem joins title and suffix: "Caf%C3%A9+clip%2F2" decodes to "Café+clip/2", where the
  // plus stays a plus and the slash becomes "_", and "_f-01 x" loses its dash and blank to become
  // "_f01x".
  const std::string command = "yt-dlp -f b -o " + q(out / "ignored.%(ext)s") +
                              " https://media.test/v/1|IMAGE_FRAMES_URL_PIPELINE|share=post-1|title=Caf%C3%A9+clip%2F2"
                              "|suffix=_f-01 x|frame=3|frame_time=1.5|container=png";
  EXPECT_EQ(start(command), (Json{{"ok", true}}));
  ASSERT_EQ(runs().size(), 1u);
  Args args = runs()[0]["args"].get<Args>();
  auto o = std::find(args.begin(), args.end(), "-o");
  ASSERT_NE(o, args.end());
  // The share key leads the file name, which is how files of one post are found again in the
  // shared folder.
  EXPECT_EQ(fs::path(*(o + 1)).filename(), "post-1_%(playlist_title,title).100s.%(ext)s");
  ASSERT_EQ(calls.size(), 1u);
  // The download takes the first 80 percent, as converting a single frame is the smaller part.
  EXPECT_EQ(calls[0].range, (ProgressRange{80, 100}));
  fs::path video = frame_videos_folder() / "post-1_Post title.mp4";
  // clang-format off
  EXPECT_EQ(calls[0].params.dump(), Json({{"share", "post-1"}, {"frame_time", "1.5"}, {"container", "png"},
                                          {"input_paths", Json::array({video.string()})}, {"output_dir", out.string()},
                                          {"output_stem", "Café+clip_2_f01x"}})
                                        .dump());
  // clang-format on
  EXPECT_EQ(frame_video_entry("post-1"), (Json{{"path", video.string()}, {"title", "Post title"}}));

  // The next frame of the post reuses the download, over the whole bar.
  page.clear();
  EXPECT_EQ(start("yt-dlp -o " + q(out / "x") + " https://media.test/v/1|IMAGE_FRAMES_URL_PIPELINE|share=post-1"),
            (Json{{"ok", true}}));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_TRUE(has_log_line("[Frames] Reusing the video already downloaded for this post."));
  ASSERT_EQ(calls.size(), 2u);
  // With nothing to download, the conversion gets the entire bar.
  EXPECT_EQ(calls[1].range, (ProgressRange{0, 100}));
  // This command has no title pair, so the stem falls back to the title remembered from the first
  // download.
  EXPECT_EQ(calls[1].params["output_stem"], "Post title");
  EXPECT_EQ(completions().size(), 1u);

  // Gone from the folder: downloaded again.
  fs::remove(video);
  EXPECT_EQ(start("yt-dlp -o " + q(out / "x") + " https://media.test/v/1|IMAGE_FRAMES_URL_PIPELINE|share=post-1"),
            (Json{{"ok", true}}));
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(DownloadPipelinesTest, FrameFailures) {
  fs::path out = dir / "frames";
  const std::string tail = " https://media.test/v/1|IMAGE_FRAMES_URL_PIPELINE|";
  // A key of 65 characters and one with a dot are both refused; the key becomes part of a file
  // name in the shared folder. The third case has a valid key, but its -o path is in single quotes
  // and is not recognised.
  struct Case {
    std::string command;
    Json result;
    std::string line;
  } cases[] = {
      {"yt-dlp -o " + q(out / "x") + tail + "share=" + std::string(65, 'k'),
       {{"ok", false}, {"error", "Invalid frame job"}},
       "[Frames] Invalid frame job (share key)."},
      {"yt-dlp -o " + q(out / "x") + tail + "share=a.b",
       {{"ok", false}, {"error", "Invalid frame job"}},
       "[Frames] Invalid frame job (share key)."},
      {"yt-dlp -o 'x.mp4'" + tail + "share=k1",
       {{"ok", false}, {"error", "Missing output path"}},
       "[Frames] Missing -o in the download command."},
  };
  for (const auto& c : cases) {
    page.clear();
    EXPECT_EQ(start(c.command), c.result) << c.command;
    EXPECT_TRUE(has_log_line(c.line)) << c.command;
    EXPECT_EQ(completions(), std::vector<Json>{kShortFailure});
  }
  // All three are turned down before anything is downloaded.
  EXPECT_TRUE(runs().empty());

  // A download that leaves only partial files fails, and is remembered.
  page.clear();
  // Both names carry the key but are unfinished downloads, a partial file and a fragment of one,
  // so neither may be taken for the video even though the fetch exits with 0.
  plan({{"write", {"k1_x.mp4.part", "k1_y.mp4.part-Frag1"}}});
  EXPECT_EQ(start("yt-dlp -o " + q(out / "x") + tail + "share=k1"),
            (Json{{"ok", false}, {"error", "Download failed"}}));
  EXPECT_TRUE(has_log_line("[Frames] Video download failed with code 0"));
  // The failure is stored under the key in place of a path, which is what the second request below
  // runs into.
  EXPECT_EQ(frame_video_entry("k1"), (Json{{"error", "code 0"}}));
  EXPECT_TRUE(frame_video_files("k1").empty());
  page.clear();
  EXPECT_EQ(start("yt-dlp -o " + q(out / "x") + tail + "share=k1"),
            (Json{{"ok", false}, {"error", "Video download failed"}}));
  EXPECT_TRUE(has_log_line("[Frames] The download of this video already failed for another frame - not retrying."));
  // Still the one run from before: the second frame was answered from the remembered failure. Its
  // error text differs from the first one's, so the two cases can be told apart.
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(completions(), std::vector<Json>{kShortFailure});
}

}  // namespace
}  // namespace vesk::jobs
