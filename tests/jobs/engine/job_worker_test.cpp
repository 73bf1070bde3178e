// The launcher, the worker's rules and the run outcome, with stand-in tools
// (shell scripts whose names say which tool they play).
#include <gtest/gtest.h>

#include "app/sites/info_json_keys.h"
#include "tests/jobs/job_test_support.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test writes shell scripts that play the tools, launches one through the engine, waits for
// the worker and then reads what is left behind: the argument lists in calls.txt, the page's
// events, the log and the job's state. A stub has to exist before the launch, and replaced
// `neighbours` hooks have to be set before it too.
class JobWorkerTest : public JobEngineTest {
 protected:
  JobWorkerTest() {
    fs::create_directories(dir / "bin");
    // The hook may run on another thread than the test's, hence the lock. The test that reads
    // `recorded` does so without it, after run() has waited for the worker.
    engine->neighbours.record_run_command = [this](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex);
      recorded.push_back(argv);
    };
  }
  // A stand-in tool: `body` runs under sh; every call appends its arguments
  // (one per line, then "--") to calls.txt.
  std::string stub(const std::string& name, const std::string& body) {
    fs::path p = dir / "bin" / name;
    // The recording comes before `body`, so a call is on record even when the body exits early or
    // replaces the shell with exec. One line per argument means that an argument holding a newline
    // would read back as two, and a bare "--" argument would read back as the end of a call.
    test::write_file(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + calls_file().string() +
                            "'\necho -- >> '" + calls_file().string() + "'\n" + body + "\n");
    // The script is started directly by its path, so it needs the execute right.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  fs::path calls_file() const { return dir / "calls.txt"; }
  std::string p(const std::string& rel) const { return (dir / rel).string(); }
  // The argument lists the stand-in tools received.
  std::vector<std::vector<std::string>> calls() const {
    // Starts with one open list; each "--" closes it and opens the next. For the lines a, --, b,
    // -- the lists are {a}, {b} and an empty one, which is dropped at the end, leaving two.
    std::vector<std::vector<std::string>> out(1);
    if (!fs::exists(calls_file())) return {};
    std::string text = test::read_file(calls_file());
    // `e` is set in the condition, so the loop ends at the last newline and a half-written line
    // after it is ignored.
    for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) {
      std::string line = text.substr(b, e - b);
      if (line == "--") out.emplace_back();
      else out.back().push_back(line);
    }
    // The last list was opened by the final "--" and belongs to no call. Read while a tool is
    // still writing, this would drop that tool's unfinished list instead.
    out.pop_back();
    return out;
  }
  // For launches that must be accepted. Once it returns the worker is done, so state, events and
  // files can be checked without a race; tests of refused launches call the engine directly.
  Json run(const std::string& binary, const std::string& args, const RunCommandOptions& o = {}) {
    Json r = engine->run_command(binary, args, o);
    EXPECT_EQ(r, (Json{{"ok", true}}));
    wait_worker();
    return r;
  }
  // The arguments of each onComplete event: index 0 is success, 2 is cancelled, 3 the gallery
  // files or null, 4 the reason for a block or null.
  std::vector<Json> completions() const { return page.events("onComplete"); }
  // Written afresh on every call, because the jobs under test delete it. The path stays the same,
  // so a test needs a new call before each job that takes the file.
  std::string cookie_file() {
    std::string p = (dir / "cookies.txt").string();
    test::write_file(p, "# Netscape HTTP Cookie File\n");
    return p;
  }

  std::mutex mutex;
  std::vector<std::vector<std::string>> recorded;
};

TEST_F(JobWorkerTest, RefusesATextThatCannotBeSplit) {
  std::string ytdlp = stub("yt-dlp", "exit 0");
  RunCommandOptions o;
  o.cleanup_cookies_path = cookie_file();
  // The quote before the link is never closed, so splitting fails and the launch is refused in the
  // return value itself, before any tool starts.
  EXPECT_EQ(engine->run_command(ytdlp, "-f best \"http://x/v", o), (Json{{"ok", false}}));
  EXPECT_TRUE(has_log_line("ERROR parsing args: No closing quotation"));
  EXPECT_NE(log_text().find("[ERROR] Command argument parsing failed: No closing quotation"), std::string::npos);
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  // The cookie file is handed over with the launch, so a refused launch has to delete it as well.
  EXPECT_FALSE(fs::exists(*o.cleanup_cookies_path));
  EXPECT_FALSE(engine->state().worker_done);  // no worker
  EXPECT_TRUE(calls().empty());

  // Without the completion signal the refusal shows in the return value alone; the page gets no
  // event.
  o.signal_completion = false;
  page.clear();
  EXPECT_EQ(engine->run_command(ytdlp, "\"", o), (Json{{"ok", false}}));
  EXPECT_TRUE(completions().empty());
}

TEST_F(JobWorkerTest, RefusesInjectedYtdlpOptions) {
  std::string ytdlp = stub("yt-dlp", "exit 0");
  // Two files with the same name and content, one in the cache directory and one outside it, so
  // that the place alone decides between the rows below.
  fs::path cache = dir / "data" / "cache" / "info_json";
  fs::create_directories(cache);
  std::string own = (cache / "abc.info.json").string();
  test::write_file(own, "{}");
  std::string outside = (dir / "abc.info.json").string();
  test::write_file(outside, "{}");
  // `url` is the fallback link given with the launch; `blocked` is the option the refusal must
  // name, or nullopt where the launch must be accepted.
  struct Case {
    std::string args;
    std::optional<std::string> url;
    std::optional<std::string> blocked;
  };
  const Case cases[] = {
      // A stray quote that glues the rest to the link: harmless.
      {"-o \"" + p("o.mp4") + "\" \"http://x/v?a=\"--exec=touch /tmp/pwned\"\"", std::nullopt, std::nullopt},
      // One that lets an option through.
      {"-o \"o.mp4\" \"http://x/v?a=\" --exec=touch /tmp/pwned \"\"", std::nullopt, "--exec"},
      {"-f best -a list.txt http://x/v", std::nullopt, "-a"},
      {"-xa list.txt http://x/v", std::nullopt, "-xa"},
      {"--batch-file list.txt", std::nullopt, "--batch-file"},
      {"--load-info-json \"" + own + "\"", "http://x/v", std::nullopt},
      {"--load-info-json \"" + own + "\"", std::nullopt, "--load-info-json"},
      {"--load-info-json \"" + outside + "\"", "http://x/v", "--load-info-json"},
      {"--load-info-json \"" + own + "\" --load-info-json \"" + own + "\"", "http://x/v", "--load-info-json"},
  };
  for (const auto& c : cases) {
    page.clear();
    RunCommandOptions o;
    o.cleanup_cookies_path = cookie_file();
    o.info_json_fallback_url = c.url;
    Json r = engine->run_command(ytdlp, c.args, o);
    if (!c.blocked) {
      EXPECT_EQ(r, (Json{{"ok", true}})) << c.args;
      // Waiting here keeps this worker from overlapping the next launch, and puts its call on
      // record before the count after the loop.
      wait_worker();
      continue;
    }
    EXPECT_EQ(r, (Json{{"ok", false}, {"error", "unsafe option blocked"}})) << c.args;
    EXPECT_TRUE(has_log_line("ERROR: blocked unsafe download option '" + *c.blocked +
                             "'. The URL or a field likely contains a stray quote (\")."))
        << c.args;
    // The option is named in the log file as well as on the page.
    EXPECT_NE(log_text().find("Blocked injected yt-dlp option: " + *c.blocked), std::string::npos);
    EXPECT_EQ(completions().size(), 1u);
    EXPECT_FALSE(fs::exists(*o.cleanup_cookies_path));
  }
  EXPECT_EQ(calls().size(), 2u);  // only the accepted ones ran
}

TEST_F(JobWorkerTest, MissingToolFailsTheJob) {
  RunCommandOptions o;
  o.cleanup_cookies_path = cookie_file();
  // The launch itself is accepted; the start fails later, in the worker, so the failure shows in
  // the run's code, the log and the completion rather than in the return value.
  run(p("no/such/ffmpeg"), "-i a b", o);
  EXPECT_EQ(engine->state().last_run.code, -1);
  EXPECT_NE(log_text().find("[ERROR] Process execution failed (binary=ffmpeg): "), std::string::npos) << log_text();
  ASSERT_FALSE(log_lines().empty());
  // Just the start is compared, since the rest of the message comes from the system.
  EXPECT_TRUE(log_lines().back().starts_with("ERROR running process: "));
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  EXPECT_FALSE(fs::exists(*o.cleanup_cookies_path));
}

TEST_F(JobWorkerTest, DownloadWithoutPostProcessingAnnouncesItsDestination) {
  // The first progress text ends in a carriage return and the second in a newline, so the reader
  // meets both kinds of line end. %% is printf's way to print one percent sign.
  std::string ytdlp = stub("yt-dlp",
                           "printf '[download] Destination: /o/clip.mp4\\n[download]  50.0%% of 2MiB\\r"
                           "[download] 100%% of 2MiB in 00:00:01\\n'");
  run(ytdlp, "-o \"/o/%(title)s.%(ext)s\" http://127.0.0.1/clip.mp4");
  // Log events are left out, so the order of the others is checked whatever the job logs between
  // them.
  auto all = page.all_events();
  std::vector<std::string> names;
  for (auto& [n, a] : all)
    if (n != "onLog") names.push_back(n);
  EXPECT_EQ(names,
            (std::vector<std::string>{"onProgress", "onProgress", "onOutputDetected", "onProgress", "onComplete"}));
  EXPECT_EQ(page.events("onOutputDetected"), std::vector<Json>{Json::array({"/o/clip.mp4"})});
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  ASSERT_EQ(calls().size(), 1u);
  // The encoding options are put in front of the caller's own for yt-dlp, and the quotes around
  // the output template are gone after splitting.
  EXPECT_EQ(calls()[0], (std::vector<std::string>{"--encoding", "utf-8", "-o", "/o/%(title)s.%(ext)s",
                                                  "http://127.0.0.1/clip.mp4"}));
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0][0], ytdlp);
  EXPECT_EQ(engine->state().last_run.code, 0);
  EXPECT_FALSE(engine->job_in_progress());
}

TEST_F(JobWorkerTest, YoutubeBlockStopsWithoutRetry) {
  // The sleep shows that the worker stops the tool at the error line instead of waiting for it to
  // end. With exec the sleep takes over the script's process, so no second process is left behind.
  std::string ytdlp =
      stub("yt-dlp", "echo 'ERROR: [youtube] abcdefghijk: HTTP Error 429: Too Many Requests'; exec sleep 30");
  run(ytdlp, "https://www.youtube.com/watch?v=abcdefghijk");
  EXPECT_EQ(calls().size(), 1u);
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR: [youtube] abcdefghijk: HTTP Error 429: Too Many Requests");
  EXPECT_EQ(lines[1],
            "[Blocked] YouTube is rate-limiting requests (HTTP 429). Stopped without retrying - wait before "
            "trying again, and prefer smaller batches.");
  ASSERT_EQ(completions().size(), 1u);
  // The page gets the same reason that the run's record keeps, so it can tell a block from an
  // ordinary failure.
  EXPECT_EQ(completions()[0][4], "rate_limited");
  EXPECT_EQ(engine->state().last_run.blocked, "rate_limited");
}

TEST_F(JobWorkerTest, CookieFailureRetriesWithoutCookies) {
  // The file `tried` tells the two calls apart: the first creates it, prints the 403 and sleeps,
  // the second finds it and succeeds. The second call is reached in good time because the first is
  // stopped at its error line.
  std::string ytdlp =
      stub("yt-dlp", "if [ ! -e '" + p("tried") + "' ]; then touch '" + p("tried") +
                         "'; echo 'ERROR: unable to download: HTTP Error 403: Forbidden'; exec sleep 30; fi; "
                         "echo '[download] Destination: /o/v.mp4'");
  RunCommandOptions o;
  o.cleanup_cookies_path = cookie_file();
  run(ytdlp, "--cookies \"" + *o.cleanup_cookies_path + "\" --cookies-from-browser firefox http://127.0.0.1/v", o);
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  // Both cookie options are taken out together with their values; a value left behind would be
  // read as a link.
  EXPECT_EQ(c[1], (std::vector<std::string>{"--encoding", "utf-8", "http://127.0.0.1/v"}));
  EXPECT_TRUE(
      has_log_line("[Smart Fallback] Cookies invalid, rotated or blocked (HTTP 403). Retrying without cookies..."));
  EXPECT_TRUE(has_log_line("[Smart Fallback] Preparing retry without cookies..."));
  EXPECT_FALSE(has_log_line("ERROR: unable to download: HTTP Error 403: Forbidden"));  // the stopping line itself
  // Two runs of the tool are still one job: one completion, with the result of the last run.
  EXPECT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0][0], true);
  // Deleted at the end of the job even though the retry no longer used it.
  EXPECT_FALSE(fs::exists(*o.cleanup_cookies_path));
}

TEST_F(JobWorkerTest, AccessDeniedRetriesWithTheLoginProfile) {
  // Succeeds when an argument mentions the login profile and fails with the access error
  // otherwise, so the exit code tells whether the retry used the profile.
  std::string ytdlp = stub("yt-dlp",
                           "case \"$*\" in *AuthProfile*) exit 0;; esac; "
                           "echo 'ERROR: [generic] abc: Sign in to confirm your age'; exit 1");
  // Without a cookie database in the profile the line is only logged.
  fs::create_directories(dir / "data" / "AuthProfile" / "EBWebView" / "Default");
  run(ytdlp, "http://127.0.0.1/v");
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(has_log_line("ERROR: [generic] abc: Sign in to confirm your age"));
  EXPECT_EQ(engine->state().last_run.code, 1);

  // The content is no real database: that the file is there is enough for the retry.
  test::write_file(dir / "data" / "AuthProfile" / "EBWebView" / "Default" / "Cookies", "db");
  page.clear();
  run(ytdlp, "http://127.0.0.1/v");
  auto c = calls();
  // calls.txt keeps growing over both jobs: one call from the first, then the failed run and its
  // retry, so the retry is at index 2.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], (std::vector<std::string>{"--encoding", "utf-8", "http://127.0.0.1/v", "--cookies-from-browser",
                                            "edge:" + (dir / "data" / "AuthProfile" / "EBWebView").string()}));
  // This is the whole log of the second job: when a retry follows, the error line that caused it
  // is not shown.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[Smart Auth] Access denied. Retrying with Authenticated Profile...",
                                                   "[Smart Fallback] Preparing retry with Auth Profile..."}));
  EXPECT_EQ(engine->state().last_run.code, 0);
}

TEST_F(JobWorkerTest, EncoderRebuildsAreBoundedByThreeTries) {
  std::string ffmpeg = stub("ffmpeg", "echo '[h264_nvenc @ 0x55] Error: no capable device'; exit 1");
  // Puts "-c:a aac" before the last argument, the output. It never declines, so nothing but the
  // worker's own limit ends the rebuilding. end() is asked for anew each time because an insert
  // can move the storage.
  engine->neighbours.stream_copy_reencode_args = [](const ArgList& cmd, const ArgList&) {
    ArgList out = cmd;
    out.insert(out.end() - 1, "-c:a");
    out.insert(out.end() - 1, "aac");
    return std::optional<ArgList>(out);
  };
  run(ffmpeg, "-i in.mkv -c copy out.mp4");
  // The first run and two rebuilds make three. Each rebuild starts from the previous command, so
  // the third call carries the added pair twice and the notice is logged twice.
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_EQ(calls()[2],
            (std::vector<std::string>{"-i", "in.mkv", "-c", "copy", "-c:a", "aac", "-c:a", "aac", "out.mp4"}));
  std::string line =
      "[Stream copy] The output container can't hold the source codec as-is - re-encoding that stream instead.";
  auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
  EXPECT_EQ(engine->state().last_run.code, 1);
  EXPECT_EQ(completions()[0][0], false);
}

TEST_F(JobWorkerTest, GpuEncoderFallsBackOnce) {
  std::string ffmpeg = stub("ffmpeg", "echo '[h264_nvenc @ 0x55] Error: no capable device'; exit 1");
  // This hook always offers a command too, even when there is nothing left to replace; two calls
  // in all show that the fallback is taken once.
  engine->neighbours.gpu_encoder_cpu_fallback_args = [](const ArgList& cmd, const ArgList&) {
    ArgList out = cmd;
    std::replace(out.begin(), out.end(), std::string("h264_nvenc"), std::string("libx264"));
    return std::optional<ArgList>(out);
  };
  run(ffmpeg, "-i in.mp4 -c:v h264_nvenc out.mp4");
  EXPECT_EQ(calls().size(), 2u);
  // The arguments are -i, in.mp4, -c:v and the encoder, so index 3 is the one that changed.
  EXPECT_EQ(calls()[1][3], "libx264");
  // The reason is logged in lower case: the tool printed "Error:" and the log has "error:".
  EXPECT_NE(
      log_text().find("[WARNING] [GPU fallback] h264_nvenc -> libx264: [h264_nvenc @ 0x55] error: no capable device"),
      std::string::npos)
      << log_text();
  EXPECT_TRUE(has_log_line(
      "[GPU fallback] The graphics card could not encode this video - encoding on the CPU instead (slower)."));
}

TEST_F(JobWorkerTest, StaleCachedMetadataIsExtractedAgainOnce) {
  fs::path cache = dir / "data" / "cache" / "info_json";
  fs::create_directories(cache);
  // The metadata and its companion file share the key u-key, which is also given to the job, so
  // both can be found and removed when the metadata turns out stale.
  std::string own = (cache / "u-key.info.json").string();
  test::write_file(own, "{}");
  test::write_file(cache / "u-key.meta.json", "{}");
  // Fails as long as the cached file is used and succeeds without it, so a second failure cannot
  // hide behind the first.
  std::string ytdlp = stub("yt-dlp",
                           "case \"$*\" in *--load-info-json*) "
                           "echo 'ERROR: unable to download video data: HTTP Error 403: Forbidden'; exit 1;; esac");
  RunCommandOptions o;
  o.info_json_fallback_url = "http://127.0.0.1/v";
  o.info_json_fallback_key = "u-key";
  run(ytdlp, "-f best --load-info-json \"" + own + "\" -o out.mp4", o);
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  // The link takes the place of the option and its value; the arguments before and after keep
  // their order.
  EXPECT_EQ(c[1],
            (std::vector<std::string>{"--encoding", "utf-8", "-f", "best", "http://127.0.0.1/v", "-o", "out.mp4"}));
  // Both files go, or the next job for this key would meet the same stale metadata.
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(cache / "u-key.meta.json"));
  EXPECT_TRUE(has_log_line("[Info cache] The reused metadata has expired - extracting this video again (once)."));
  EXPECT_EQ(engine->state().last_run.code, 0);
}

TEST_F(JobWorkerTest, GalleryFallbackPaths) {
  struct Call {
    std::string url;
    ArgList cmd;
    GalleryFallbackOptions options;
  };
  // The hooks below hold references to these locals, so a job must not outlive the test body;
  // run() sees to that by waiting.
  std::vector<Call> gallery_calls;
  bool gallery_answer = true;
  engine->neighbours.is_gallery_dl_capable_domain = [](const std::optional<std::string>& url) {
    return url && url->find("gallery.test") != std::string::npos;
  };
  engine->neighbours.try_gallery_dl_fallback = [&](JobEngine& e, const std::string& url, const ArgList& cmd,
                                                   const GalleryFallbackOptions& options) {
    gallery_calls.push_back({url, cmd, options});
    // Stores the files in the job's record before answering, and the completion then takes them
    // from there as its fourth argument.
    if (gallery_answer) e.record().put_gallery_files(PathList{"/o/1.jpg", "/o/2.jpg"});
    return gallery_answer;
  };
  // The error names /p/1 whatever link was asked for, which is why the run for /p/2 below expects
  // /p/1 in its messages.
  std::string ytdlp = stub("yt-dlp", "echo 'ERROR: [generic] Unsupported URL: https://gallery.test/p/1'; exit 1");

  // A failed run on a gallery site: the link goes to gallery-dl without its quotes.
  RunCommandOptions o;
  o.auth_source = kAuthSourceBrowser;
  run(ytdlp, "--cookies c.txt -o \"/o/%(title)s.%(ext)s\" \"https://gallery.test/p/1\"", o);
  ASSERT_EQ(gallery_calls.size(), 1u);
  EXPECT_EQ(gallery_calls[0].url, "https://gallery.test/p/1");
  EXPECT_EQ(gallery_calls[0].options.auth_source, "browser");
  // No progress range was given, so the function that scales progress is empty and must not be
  // called.
  EXPECT_FALSE(gallery_calls[0].options.progress_scale);
  EXPECT_EQ(completions().back(), Json::array({true, "", false, Json::array({"/o/1.jpg", "/o/2.jpg"}), nullptr}));

  // Nothing found either: yt-dlp's own error is reported.
  gallery_answer = false;
  page.clear();
  run(ytdlp, "\"https://gallery.test/p/2\"");
  EXPECT_TRUE(
      has_log_line("[Image Fallback] gallery-dl did not find anything to download either -- original error: "
                   "Unsupported URL: https://gallery.test/p/1"));
  EXPECT_TRUE(has_log_line("ERROR: Unsupported URL: https://gallery.test/p/1"));
  EXPECT_EQ(engine->state().last_run.code, 1);

  // A confirmed gallery runs no yt-dlp at all.
  gallery_answer = true;
  page.clear();
  // Taken before the run, because calls.txt still holds the calls of the two jobs above.
  size_t before = calls().size();
  RunCommandOptions confirmed;
  confirmed.confirmed_image_gallery = true;
  confirmed.gallery_expected_count = 2;
  confirmed.progress_range = {0, 50};
  run(ytdlp, "-o \"/o/x.%(ext)s\" https://gallery.test/p/3", confirmed);
  EXPECT_EQ(calls().size(), before);
  // The job counts as started although no yt-dlp ran, so a wait for its child does not hang.
  EXPECT_TRUE(engine->state().started);
  ASSERT_EQ(gallery_calls.size(), 3u);
  EXPECT_EQ(gallery_calls[2].options.expected_count, 2);
  ASSERT_TRUE(gallery_calls[2].options.progress_scale);
  // The range 0 to 50 gives this job half of the bar, so 50 percent of the gallery is 25 on the
  // bar.
  EXPECT_EQ(gallery_calls[2].options.progress_scale(50), 25);
  EXPECT_EQ(completions().back()[0], true);

  // Without a link: nothing to fetch.
  page.clear();
  // With no link in the arguments the gallery hook is not called, and the run fails with -1
  // instead of a tool's exit code.
  run(ytdlp, "", confirmed);
  EXPECT_EQ(gallery_calls.size(), 3u);
  EXPECT_EQ(engine->state().last_run.code, -1);
}

TEST_F(JobWorkerTest, FailedConversionLeavesNoEmptyOutput) {
  // The loop leaves the last argument, the output path, in `last`; the script then creates that
  // file empty and fails, as a conversion does that dies before its first write.
  std::string ffmpeg = stub("ffmpeg", "for last; do :; done; : > \"$last\"; echo 'Conversion failed!'; exit 1");
  std::string input = p("__temp_source.mkv");
  test::write_file(input, "x");
  RunCommandOptions o;
  o.cleanup_input_path = input;
  run(ffmpeg, "-i \"" + input + "\" \"" + p("out.mp4") + "\"", o);
  EXPECT_FALSE(fs::exists(p("out.mp4")));
  // The temporary input is deleted after a failure too, as the job was given its path to clean up.
  EXPECT_FALSE(fs::exists(input));
  EXPECT_TRUE(has_log_line("[Cleanup] Removed the empty output file left by the failed conversion."));
  EXPECT_TRUE(has_log_line("[Media Pipeline] Temporary source file cleaned up."));
  EXPECT_NE(log_text().find("job end: FAILED code=1 (?) - last lines:\n    Conversion failed!\n"), std::string::npos);
}

TEST_F(JobWorkerTest, PhaseOfAPipelineSendsNoCompletion) {
  std::string ffmpeg = stub("ffmpeg", "exit 0");
  RunCommandOptions o;
  o.signal_completion = false;
  run(ffmpeg, "-i a b", o);
  // The result is still recorded, since the caller of the phase has no completion to learn it
  // from.
  EXPECT_EQ(engine->state().last_run.code, 0);
  EXPECT_FALSE(engine->state().last_run.cancelled);
  EXPECT_TRUE(completions().empty());
  EXPECT_TRUE(engine->job_in_progress());  // the pipeline ends the job itself
}

TEST_F(JobWorkerTest, OneJobAtATime) {
  std::string ffmpeg = stub("ffmpeg", "sleep 30");
  ASSERT_EQ(engine->run_command(ffmpeg, "-i a b"), (Json{{"ok", true}}));
  // Waits until the child is stored, so that the second launch meets a running job and the cancel
  // has a process to stop.
  ASSERT_TRUE(engine->wait_child_started(10s));
  RunCommandOptions o;
  o.cleanup_cookies_path = cookie_file();
  Json refused = engine->run_command(ffmpeg, "-i c d", o);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused.contains("error"));
  EXPECT_TRUE(has_log_line("ERROR: another job is still running - wait for it to end or cancel it first."));
  // The refused launch cleans up its own cookie file and leaves the running job alone.
  EXPECT_FALSE(fs::exists(*o.cleanup_cookies_path));
  EXPECT_FALSE(engine->state().worker_done);  // the running job's state is untouched
  // Shortens the time a stopped process is given to end, so the test does not wait for the usual
  // grace.
  engine->timeouts.terminate_grace = 200ms;
  EXPECT_EQ(engine->cancel_download()["ok"], true);
  wait_worker();
  // A cancelled run is recorded as 130, whatever way the process really ended.
  EXPECT_EQ(engine->state().last_run.code, 130);
  EXPECT_TRUE(engine->state().last_run.cancelled);
  // The cancel's mark is taken off when the worker records its end, so it cannot silence the next
  // job.
  EXPECT_FALSE(engine->state().cancel_requested);
  // Exactly one completion: the cancel sends it, and the worker's own end after it stays silent.
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", true, nullptr, nullptr})});
}

TEST_F(JobWorkerTest, PauseAskedBeforeTheChildStartedHoldsForIt) {
  // The stand-in runs until told to end (at most 30 s), so the hold is not
  // raced by the child ending on its own while the pause waits.
  fs::path go = dir / "go";
  // At most 600 rounds of 0.05 s make the 30 s, so a failed test leaves no script running for
  // good.
  std::string ffmpeg =
      stub("ffmpeg", "n=0; while [ ! -e '" + go.string() + "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done");
  // The pause comes after the child was made, before the job stored it.
  engine->neighbours.record_run_command = [this](const std::vector<std::string>&) { engine->pause_download(); };
  ASSERT_EQ(engine->run_command(ffmpeg, "-i a b"), (Json{{"ok", true}}));
  ASSERT_TRUE(engine->wait_child_started(10s));
  ProcHandle child = engine->state().child;
  ASSERT_TRUE(child);
  // T is the system's letter for a stopped process, so this checks the process itself and not just
  // the job's status.
  EXPECT_TRUE(test::all_in_state({child->pid()}, 'T'));
  // Written while the child is held: it can see the file only after the resume, and then ends at
  // its next check.
  test::write_file(go, "");
  EXPECT_EQ(engine->resume_download(), (Json{{"ok", true}, {"paused", false}}));
  wait_worker();
  EXPECT_EQ(engine->state().last_run.code, 0);
}

}  // namespace
}  // namespace vesk::jobs
