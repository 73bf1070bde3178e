// The download commands through the page's command table, with the real
// yt-dlp and ffmpeg and a generated video served on loopback: a plain
// download, the fetch-then-encode pipeline, playlists, timecodes, refusals,
// and the local and link GIF jobs.
#include <gtest/gtest.h>

#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/jobs/pipelines/playlist_urls.h"
#include "app/previews/frame_videos.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/tools/ytdlp_features.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/recording_page.h"
#include "tests/support/scoped_env.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_site.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends the page's commands through dispatch_command against files on a loopback server, then
// judges each job by the events a recording page received and by what is left on disk. The source
// files are made once for the suite and shared by the tests, while each test has its own folder,
// server, page and backend. A start command may return before its job ends, so a test calls
// wait_done before it reads progress, log lines or outputs. The refused download and the two GIF
// jobs skip that wait, because their completion is already recorded when the call returns.
class BackendDownloadsE2E : public testing::Test {
 protected:
  // Generating media runs ffmpeg, so it is done once for the suite. The tests must treat this
  // folder as read-only: a changed or added file would be seen by each later test.
  static void SetUpTestSuite() {
    www_ = new test::TempDir();
    test::make_test_clip(*www_ / "clip.mp4", 2.0, 320, 240);
    // A clip of 0.4 s at 25 frames a second has 10 frames, enough to carry a start timecode. The
    // value 01:02:03:04 is what the timecode test looks for in the copy.
    test::ffmpeg_generate(*www_ / "tc.mov", {"-f", "lavfi", "-i", "testsrc=d=0.4:s=64x48:r=25", "-c:v", "mpeg4",
                                             "-timecode", "01:02:03:04"});
    // The second name gives the playlist page two different links without encoding another video.
    fs::copy_file(*www_ / "clip.mp4", *www_ / "second.mp4");
    test::write_file(*www_ / "two.html",
                     "<html><head><title>Two clips</title></head><body>\n"
                     "<video src=\"clip.mp4\"></video>\n<video src=\"second.mp4\"></video>\n</body></html>\n");
  }
  static void TearDownTestSuite() { delete www_; }

  // Each test has a server of its own, started after its environment is set:
  // the environment only changes while the test is the only thread.
  BackendDownloadsE2E() {
    // The members, and with them the environment guards, are built before this body runs, so the
    // server's start comes after the environment has been set.
    server.serve_folder("/media", www_->path());
    server.start();
    AppFolders folders;
    folders.user_data_root = dir / "data";
    folders.documents_dir = dir / "data";
    folders.sessions_dir = dir / "data" / "sessions";
    folders.base_dir = dir / "base";
    folders.log_file = dir / "app.log";
    fs::create_directories(folders.documents_dir);
    fs::create_directories(folders.base_dir);
    set_app_folders(folders);
    app_log().reattach(folders.log_file);
    // These three calls name no object: they reset state shared by the whole process, so that what
    // an earlier test left there does not decide the result of this one.
    forget_detected_browser();
    forget_ytdlp_features();
    reset_frame_videos();
    backend.page.attach(&page);
  }
  // This body runs before any member is destroyed, so the backend lets go of the page while both
  // still exist.
  ~BackendDownloadsE2E() override { backend.page.attach(nullptr); }

  // The arguments go in as a JSON array by position, the form in which the tests give the page's
  // calls.
  Json call(const std::string& name, Json args) { return dispatch_command(backend, name, args); }
  std::string url(const std::string& name) const { return server.url("/media/" + name); }
  // The commands are one line of text, so a path with a space would fall apart without quotes.
  // Nothing is escaped here: the path itself must not hold a double quote.
  std::string q(const fs::path& p) const { return "\"" + p.string() + "\""; }
  // Waits for the completion event and then for the worker, since the event can reach the page
  // while the worker is still finishing. A test that runs a second job must either clear the page
  // first or ask for a higher count. A failed assertion here only leaves this helper; the test
  // goes on.
  void wait_done(size_t completions = 1) {
    ASSERT_TRUE(page.wait_for_event("onComplete", completions, 120s));
    ASSERT_TRUE(backend.jobs.wait_worker_done(60s));
  }
  std::vector<double> percents() const {
    std::vector<double> out;
    for (const auto& e : page.events("onProgress")) out.push_back(e[0].get<double>());
    return out;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& e : page.events("onLog")) out.push_back(e[0].get<std::string>());
    return out;
  }
  // The files the job named to the page as its own: each must be there.
  std::vector<std::string> outputs() const {
    std::vector<std::string> out;
    for (const auto& e : page.events("onOutputDetected")) out.push_back(e[0].get<std::string>());
    return out;
  }
  // Compares whole lines, so a line with extra text before or after the expected words does not
  // count.
  bool has_log_line(const std::string& line) const {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The output format drops section wrappers and keys and leaves one bare value a line. Asking a
  // GIF for its codec name and height therefore gives "gif", a line break and the number, which
  // the GIF tests search for as one string.
  std::string probe(const fs::path& file, const std::string& entries) const {
    auto r = process::run_capture(
        {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", file.string()});
    return r.out;
  }

  static test::TempDir* www_;
  // The order of these members matters. The environment guard takes its path from dir, so dir
  // comes first, and destruction runs backwards: the backend goes first, then the page and the
  // server, and the folder last.
  test::TempDir dir;
  test::PrivateUserEnv user{dir.path()};
  test::ScopedEnv ytdlp_bin{"VESK_YTDLP_BIN", "/usr/bin/yt-dlp"};
  test::LoopbackServer server;
  test::RecordingPage page;
  Backend backend;
};
test::TempDir* BackendDownloadsE2E::www_ = nullptr;

TEST_F(BackendDownloadsE2E, PlainDownloadWithCookiesLeavesTheFileAndNoCookieFile) {
  fs::path out = dir / "Videos";
  Json r =
      call("start_download", Json::array({"yt-dlp -f b -o " + q(out / "%(title)s.%(ext)s") + " " + q(url("clip.mp4")),
                                          "# Netscape HTTP Cookie File\n.127.0.0.1\tTRUE\t/\tFALSE\t0\tsid\tx\n"}));
  EXPECT_EQ(r, (Json{{"ok", true}}));
  wait_done();
  // Comparing the whole list checks two things at once: the job succeeded, and it reported its end
  // exactly once.
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})})
      << testing::PrintToString(log_lines());
  EXPECT_EQ(fs::file_size(out / "clip.mp4"), fs::file_size(*www_ / "clip.mp4"));
  EXPECT_EQ(outputs(), std::vector<std::string>{(out / "clip.mp4").string()});
  EXPECT_TRUE(has_log_line("[Auth] Using fresh cookies from the browser extension"));
  EXPECT_TRUE(has_log_line("[download] Destination: " + (out / "clip.mp4").string()));
  std::vector<double> p = percents();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.back(), 100);
  // The run was recorded with the link after "--" and its cookie file is gone.
  Json commands = call("get_last_run_commands", Json::array())["commands"];
  ASSERT_EQ(commands.size(), 1u);
  std::string line = commands[0].get<std::string>();
  // After "--" yt-dlp takes the rest as links, so a link that begins with a dash cannot turn into
  // an option.
  EXPECT_NE(line.find(" -- " + url("clip.mp4")), std::string::npos) << line;
  EXPECT_EQ(line.find("--js-runtimes"), std::string::npos) << line;  // Debian's yt-dlp does not know it
  std::error_code ec;
  // Searching backwards from position 0 can only match at the start of the name, so this finds
  // files that begin with the prefix. The walk covers the test's whole folder, not just the
  // download folder.
  for (fs::recursive_directory_iterator it(dir.path(), ec), end; it != end; it.increment(ec))
    EXPECT_EQ(it->path().filename().string().rfind("temp_cookies_", 0), std::string::npos) << it->path();
}

// A title holding a right-to-left override and other invisible controls
// names the downloaded file without them ("clip_\u202Egpj.exe" would show as
// "clip_exe.jpg" in a file manager), and yt-dlp's notes on the cleaning of a
// field that held none stay out of the job log.
TEST_F(BackendDownloadsE2E, ATitlesInvisibleControlsStayOutOfTheFileName) {
  test::VideoSite site(dir / "site", 320, 180, 1.0);
  // Without its three invisible characters the title reads "clip_gpj.exe", and the download adds
  // its own extension, which gives "clip_gpj.exe.mp4".
  site.add_page("bidi", "clip_\u202Egpj.exe\u2066\u200B");
  site.add_page("plain", "Plain clip");
  fs::path out = dir / "Videos";
  for (const char* page_name : {"bidi", "plain"}) {
    Json r =
        call("start_download",
             Json::array({"yt-dlp -f \"bv*+ba/b\" -o " + q(out / "%(title)s.%(ext)s") + " " + site.url(page_name)}));
    ASSERT_EQ(r, (Json{{"ok", true}}));
    wait_done(page.events("onComplete").size() + 1);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  // A folder is listed in no fixed order. Sorted by bytes, capitals come before small letters, so
  // "Plain clip.mp4" stands ahead of "clip_gpj.exe.mp4".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Plain clip.mp4", "clip_gpj.exe.mp4"}))
      << testing::PrintToString(log_lines());
  // The page is not cleared between the two downloads, so these lines cover both the title with
  // controls and the plain one.
  for (const std::string& line : log_lines()) {
    EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("[MetadataParser] Did not find")) << line;
  }
}

TEST_F(BackendDownloadsE2E, FetchThenEncodeIsOneJobWithOneBar) {
  fs::path out = dir / "Encoded";
  fs::path source = out / "__temp_media_src.mp4";
  // The marker splits the text into a fetch command and an encode command. Both must name the same
  // source path, because the file the first writes is the one the second reads.
  Json r = call("start_download", Json::array({"yt-dlp -f b -o " + q(source) + " " + q(url("clip.mp4")) +
                                               " |URL_MEDIA_PIPELINE| ffmpeg -y -i " + q(source) +
                                               " -c:v libx264 -preset ultrafast -c:a aac " + q(out / "video.mp4")}));
  EXPECT_EQ(r, (Json{{"ok", true}}));
  wait_done();
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})})
      << testing::PrintToString(log_lines());
  // Named after the link's title, which yt-dlp wrote during the fetch.
  EXPECT_GT(fs::file_size(out / "clip.mp4"), 0u);
  EXPECT_FALSE(fs::exists(out / "video.mp4"));
  EXPECT_FALSE(fs::exists(source));
  // The job's file is the encoded one, never the fetched source; nothing else is left.
  EXPECT_EQ(outputs(), std::vector<std::string>{(out / "clip.mp4").string()});
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  EXPECT_NE(probe(out / "clip.mp4", "stream=codec_name").find("h264"), std::string::npos);
  std::vector<double> p = percents();
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.back(), 100);
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]) << testing::PrintToString(p);
  // The fetch fills the bar up to 40 and the encode the rest. A run reporting 0, 40 and 100 would
  // pass this check but fail the next, so each phase must report progress of its own.
  EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](double v) { return v > 0 && v <= 40; })) << testing::PrintToString(p);
  EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](double v) { return v > 40 && v < 100; })) << testing::PrintToString(p);
  for (const char* l :
       {"[Media Pipeline] Phase 1: Downloading source...", "[Media Pipeline] Phase 2: Encoding with your settings...",
        "[Media Pipeline] Temporary source file cleaned up."})
    EXPECT_TRUE(has_log_line(l)) << l;
}

TEST_F(BackendDownloadsE2E, PlaylistOfALoopbackPage) {
  Json r = call("get_playlist_urls", Json::array({url("two.html")}));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["urls"], Json::array({url("clip.mp4"), url("second.mp4")}));
  ASSERT_EQ(r["entries"].size(), 2u);
  EXPECT_EQ(r["entries"][0]["title"], "Two clips (1)");
  EXPECT_EQ(r["entries"][1]["url"], url("second.mp4"));
  // The product's 20 s limit is for a user's link; a loaded test machine can take longer to start yt-dlp.
  jobs::PlaylistRunOptions patient;
  patient.timeout = std::chrono::minutes(3);
  // Called directly rather than through the command table, because the longer time limit is passed
  // in the options. The cookie text is only a header line and holds no cookie.
  EXPECT_EQ(jobs::probe_playlist_count(url("two.html"), "# Netscape HTTP Cookie File\n", patient),
            (Json{{"ok", true}, {"count", 2}, {"first", url("clip.mp4")}}));

  // Given to yt-dlp as it stands, this text would be an option that runs a command. The missing
  // file shows that the command did not run, beyond the error message.
  Json refused = call("get_playlist_urls", Json::array({"--exec=touch " + (dir / "pwned").string()}));
  EXPECT_EQ(refused["error"], "Invalid playlist link");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(BackendDownloadsE2E, FfmpegKeepsTheSourceTimecodeAndMakesTheFolder) {
  fs::path out = dir / "new" / "folder" / "copy.mov";
  Json r = call("run_ffmpeg", Json::array({"-y -i " + q(*www_ / "tc.mov") + " -c:v mpeg4 " + q(out)}));
  EXPECT_EQ(r, (Json{{"ok", true}}));
  wait_done();
  EXPECT_TRUE(has_log_line("[Info] Created output directory: " + out.parent_path().string()));
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  // A timecode can be stored on the container or on a stream, so both places are asked and either
  // will do.
  EXPECT_NE(probe(out, "format_tags=timecode:stream_tags=timecode").find("01:02:03:04"), std::string::npos);
  EXPECT_EQ(outputs(), std::vector<std::string>{out.string()});
}

// Audio extraction names the extracted file, not the download it came from.
TEST_F(BackendDownloadsE2E, AudioExtractionNamesTheExtractedFile) {
  fs::path out = dir / "Music";
  call("start_download",
       Json::array({"yt-dlp -x --audio-format mp3 -o " + q(out / "%(title)s.%(ext)s") + " " + q(url("clip.mp4"))}));
  wait_done();
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})})
      << testing::PrintToString(log_lines());
  EXPECT_EQ(outputs(), std::vector<std::string>{(out / "clip.mp3").string()});
  EXPECT_TRUE(fs::exists(out / "clip.mp3"));
  // The video was only a step on the way to the audio, so it must be gone once the job ends.
  EXPECT_FALSE(fs::exists(out / "clip.mp4"));
}

// A download stopped by a full disk removes its unfinished file, so the
// space comes back; a file that was there before stays.
TEST_F(BackendDownloadsE2E, AFullDiskLeavesNoUnfinishedFile) {
  fs::path out = dir / "small";
  // The test relies on the clip being larger than these 32 KiB, so that the download cannot fit.
  // Where the small file system cannot be mounted, the test is skipped.
  test::SmallTmpfs full(out, 32 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.reason();
  // This file shows that the cleanup removes only what the job itself wrote, not everything in the
  // folder.
  test::write_file(out / "kept.txt", "there before");
  call("start_download", Json::array({"yt-dlp -f b -o " + q(out / "%(title)s.%(ext)s") + " " + q(url("clip.mp4"))}));
  wait_done();
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})})
      << testing::PrintToString(log_lines());
  EXPECT_TRUE(has_log_line("[Cleanup] The disk is full: removed the unfinished file of this job."))
      << testing::PrintToString(log_lines());
  auto left = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    return names;
  };
  EXPECT_EQ(left(), std::vector<std::string>{"kept.txt"});
  EXPECT_TRUE(outputs().empty());

  // An ffmpeg job that fills the disk: its unfinished output goes too.
  page.clear();
  // Raw video makes the disk fill quickly: at just one byte a pixel, a frame of 320 by 240 takes
  // 76,800 bytes, more than the 32,768 available.
  call("run_ffmpeg", Json::array({"-y -i " + q(*www_ / "clip.mp4") + " -c:v rawvideo -an " + q(out / "big.mkv")}));
  wait_done();
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})})
      << testing::PrintToString(log_lines());
  EXPECT_TRUE(has_log_line("[Cleanup] The disk is full: removed the unfinished file of this job."))
      << testing::PrintToString(log_lines());
  EXPECT_EQ(left(), std::vector<std::string>{"kept.txt"});
}

TEST_F(BackendDownloadsE2E, InjectedOptionInAPastedLinkIsRefused) {
  fs::path pwned = dir / "pwned";
  // This is the line that results when a link field wrapped in quotes receives a link followed by
  // a stray quote and more text. The quote ends the link early, --exec becomes an argument of its
  // own, and the empty pair at the end uses up the field's closing quote.
  Json r = call("start_download", Json::array({"yt-dlp -o " + q(dir / "out" / "%(title)s.%(ext)s") + " \"" +
                                               url("clip.mp4") + "\" --exec \"touch " + pwned.string() + "\" \"\""}));
  EXPECT_EQ(r, (Json{{"ok", true}}));  // the refusal reaches the page as the job's end
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  EXPECT_TRUE(has_log_line(
      "ERROR: blocked unsafe download option '--exec'. The URL or a field likely contains a stray quote (\")."));
  // A command that had been started would need a moment to create the file, so looking at once
  // would prove little.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(pwned));
  // The output folder is missing too, so the refusal came before anything was prepared on disk.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(BackendDownloadsE2E, LocalGifIsOneJobWithOneCompletion) {
  fs::path gif = dir / "a.gif";
  // The fields after the marker are key=value pairs separated by bars. The res value is the
  // height: the 240-line clip must come out 120 lines high.
  Json r = call("start_download", Json::array({"|GIF_LOCAL_PIPELINE|input=" + (*www_ / "clip.mp4").string() +
                                               "|output=" + gif.string() + "|res=120|fps=10|speed=2"}));
  EXPECT_EQ(r, (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  EXPECT_NE(probe(gif, "stream=codec_name,height").find("gif\n120"), std::string::npos);
  EXPECT_TRUE(has_log_line("[GIF] Conversion complete!"));
}

TEST_F(BackendDownloadsE2E, LinkToGifIsOneJobWithOneBarAndNoFetchedVideoLeft) {
  fs::path out = dir / "gifs";
  // The tempprefix value matches the start of the fetch template, so the fetched file is
  // g1_clip.mp4. The GIF's name drops that prefix and adds the labels, giving clip_96_8.gif; of
  // the requested x.gif only the folder is kept.
  Json r = call("start_download",
                Json::array({"yt-dlp -f b -o " + q(out / "g1_%(title)s.%(ext)s") + " " + q(url("clip.mp4")) +
                             "|GIF_PIPELINE|output=" + (out / "x.gif").string() + "|tempprefix=g1|res=96|fps=8"}));
  EXPECT_EQ(r, (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  // Named after the fetched file's title with the size and rate labels.
  fs::path gif = out / "clip_96_8.gif";
  EXPECT_NE(probe(gif, "stream=codec_name,height").find("gif\n96"), std::string::npos)
      << testing::PrintToString(log_lines());
  EXPECT_FALSE(fs::exists(out / "g1_clip.mp4"));
  EXPECT_EQ(outputs(), std::vector<std::string>{gif.string()});
  EXPECT_TRUE(has_log_line("[GIF Pipeline] Cleaned up temporary video"));
  EXPECT_TRUE(has_log_line("[GIF Pipeline] GIF created successfully!"));
  // One bar: the fetch fills 0-30 %, the conversion 30-100 %, never backwards.
  std::vector<double> p = percents();
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.back(), 100);
  // Equal neighbours are allowed, so a repeated value passes. A conversion that started its own
  // count at 0 after the fetch would fail here.
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]) << testing::PrintToString(p);
  EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](double v) { return v > 0 && v <= 30; })) << testing::PrintToString(p);
  EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](double v) { return v > 30 && v < 100; })) << testing::PrintToString(p);
}

}  // namespace
}  // namespace vesk
