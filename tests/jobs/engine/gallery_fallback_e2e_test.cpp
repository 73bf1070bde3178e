// The gallery-dl fallback of a job: the real gallery-dl downloading from a
// loopback site, the real ffmpeg for the audio step, the real yt-dlp failing
// first for the whole road, and a stand-in gallery-dl for what no offline
// site shows (posts of several files, login walls, quoted X posts).
#include <gtest/gtest.h>

#include "app/jobs/engine/gallery_audio.h"
#include "app/jobs/engine/gallery_fallback.h"
#include "tests/jobs/gallery_test_support.h"
#include "tests/jobs/job_test_support.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Owned copies of what mark_session_invalid is handed as views, since the text behind a view may
// be gone once the call returns.
struct Refusal {
  std::optional<std::string> service;
  std::string auth_source;
  std::optional<std::string> cookies;
  bool operator==(const Refusal&) const = default;
};

// Drives the fallback on a real job engine and records what leaves it: commands through
// record_run_command, refused logins through mark_session_invalid, and page events through the
// base class. Tests that call fallback() run it on their own thread; those that use run_command
// must wait for the worker before they check anything.
class GalleryFallbackTest : public JobEngineTest {
 protected:
  GalleryFallbackTest() {
    // "out" is set by its member initialiser before this body runs, so the folder can be made
    // here.
    fs::create_directories(out);
    engine->neighbours.record_run_command = [this](const Args& argv) { recorded.push_back(argv); };
    engine->neighbours.mark_session_invalid = [this](std::optional<std::string_view> service, std::string_view auth,
                                                     std::optional<std::string_view> cookies) {
      refusals.push_back({service ? std::optional<std::string>(*service) : std::nullopt, std::string(auth),
                          cookies ? std::optional<std::string>(*cookies) : std::nullopt});
    };
  }

  // A yt-dlp command writing "<out>/<name>".
  Args ytdlp(const std::string& name, Args extra = {}) const {
    Args cmd = {"/usr/bin/yt-dlp"};
    cmd.insert(cmd.end(), extra.begin(), extra.end());
    // The fallback takes its folder and file name from the value after "-o". That value is second
    // to last, which CommandLines relies on for its failure messages.
    cmd.insert(cmd.end(), {"-o", (out / name).string(), "https://post"});
    return cmd;
  }
  // True means that gallery-dl delivered files, including ones that were already there; false
  // means that the fallback got nothing.
  bool fallback(const std::string& url, const Args& cmd, const GalleryFallbackOptions& o = {}) {
    return run_gallery_dl_fallback(*engine, url, cmd, o);
  }
  // Stand-in that writes (and prints) the files named in its body's "$files"
  // into the folder after "-D", the line "# <path>" for names beginning "#".
  std::unique_ptr<test::FakeGalleryDl> writing(const std::string& files, const std::string& extra = "", int code = 0) {
    // The first loop leaves the word after "-D" in $d, so "extra" can use it, and "extra" runs
    // before the files are written. "files" is pasted in as shell words, so names with blanks or
    // "#" need quotes of their own. A leading "#" is stripped from the name, and an empty list
    // writes nothing.
    return std::make_unique<test::FakeGalleryDl>(
        dir / "bin", "d=.; prev=; for a; do [ \"$prev\" = -D ] && d=$a; prev=$a; done\n" + extra + "\nfor f in " +
                         files +
                         "; do case $f in '#'*) f=${f#?}; : > \"$d/$f\"; echo \"# $d/$f\";; *) : > \"$d/$f\"; "
                         "echo \"$d/$f\";; esac; done\nexit " +
                         std::to_string(code));
  }
  // Each event is stored as its argument list, and the percentage is the first argument.
  std::vector<Json> progress() const {
    std::vector<Json> values;
    for (const auto& e : page.events("onProgress")) values.push_back(e[0]);
    return values;
  }
  std::vector<Json> outputs() const {
    std::vector<Json> values;
    for (const auto& e : page.events("onOutputDetected")) values.push_back(e[0]);
    return values;
  }
  std::string in_out(const std::string& name) const { return (out / name).string(); }

  fs::path out = dir / "out";
  std::vector<Args> recorded;
  std::vector<Refusal> refusals;
};

TEST_F(GalleryFallbackTest, RealGalleryDlFetchesADirectImageAndAnnouncesIt) {
  test::FakeGalleryDl gdl(dir / "bin", test::FakeGalleryDl::real());  // before the site's threads
  test::GallerySite site(dir / "site");
  const std::string url = site.url("/x.com/a.jpg");
  GalleryFallbackOptions o;
  // One expected file makes the name fixed: the template below ends in "{extension}" and has no
  // part for a number.
  o.expected_count = 1;

  ASSERT_TRUE(fallback(url, ytdlp("My title.%(ext)s"), o));
  const std::string file = in_out("My title.jpg");
  EXPECT_TRUE(fs::is_regular_file(file));
  // A single file is announced at once, unlike the files of a larger post, which wait for the
  // completion event.
  EXPECT_EQ(outputs(), std::vector<Json>{file});
  EXPECT_EQ(progress(), std::vector<Json>{100});
  EXPECT_TRUE(
      has_log_line("[Image Fallback] No video track on this post -- retrying as an image gallery (gallery-dl)..."));
  EXPECT_TRUE(has_log_line(file));
  EXPECT_TRUE(has_log_line("[Image Fallback] Downloading image 1/1..."));
  EXPECT_TRUE(has_log_line("[Image Fallback] Downloaded 1 image(s)."));
  ASSERT_EQ(recorded.size(), 1u);
  // The yt-dlp name is turned into gallery-dl's own template, and "--" keeps the link from being
  // read as an option.
  EXPECT_EQ(recorded[0],
            (Args{gdl.path().string(), "-o", "output.stdout.encoding=utf-8", "-o", "output.stderr.encoding=utf-8", "-D",
                  out.string(), "-f", "My title.{extension}", "--", url}));
  // The job keeps its process object after the run, so the id can still be read here.
  EXPECT_EQ(engine->state().child->pid() > 0, true);

  // Again: gallery-dl skips the file it finds ("# <path>").
  page.clear();
  // Finding the file already on disk is a success too, and it is announced again.
  ASSERT_TRUE(fallback(url, ytdlp("My title.%(ext)s"), o));
  EXPECT_EQ(outputs(), std::vector<Json>{file});
  EXPECT_TRUE(has_log_line("# " + file));
  EXPECT_TRUE(has_log_line("[Image Fallback] 0 new image(s), 1 already present (1 total)."));

  // A link gallery-dl cannot take either.
  page.clear();
  // This call passes no expected count, and the failed download ends in false with no file
  // announced.
  EXPECT_FALSE(fallback(site.url("/x.com/missing.jpg"), ytdlp("t.%(ext)s")));
  EXPECT_TRUE(has_log_line("[Image Fallback] gallery-dl found nothing to download (code 4)."));
  EXPECT_TRUE(outputs().empty());
}

TEST_F(GalleryFallbackTest, RealGalleryDlClipBecomesAudioForAnAudioJob) {
  test::FakeGalleryDl gdl(dir / "bin", test::FakeGalleryDl::real());  // before the site's threads
  test::GallerySite site(dir / "site");
  // "-x" in the yt-dlp command is what makes this an audio job, so the clip is downloaded first
  // and then turned into mp3.
  ASSERT_TRUE(fallback(site.url("/clip.mp4"), ytdlp("My title.%(ext)s", {"-x", "--audio-format", "mp3"})));
  EXPECT_TRUE(fs::file_size(out / "My title.mp3") > 0);
  EXPECT_FALSE(fs::exists(out / "My title.mp4"));
  EXPECT_TRUE(has_log_line("[Gallery Fallback] Audio extracted: My title.mp3"));
  // The announcement waits for the audio step, so the mp4, which is deleted by then, is not
  // reported.
  EXPECT_EQ(outputs(), std::vector<Json>{in_out("My title.mp3")});
  EXPECT_EQ(recorded.size(), 1u);  // ffmpeg runs are not listed
}

TEST_F(GalleryFallbackTest, EachListedFileIsOneProgressStep) {
  auto gdl = writing("a.jpg b.jpg 'c d.jpg' e.jpg");
  GalleryFallbackOptions o;
  o.expected_count = 3;
  ASSERT_TRUE(fallback("https://www.instagram.com/p/abc/", ytdlp("x.%(ext)s"), o));
  // A step is the share of files so far, rounded down: 1 of 3 is 33 and 2 of 3 is 66. The fourth
  // file exceeds the expected three and is held at 100, while the log counts on to "4/3".
  EXPECT_EQ(progress(), (std::vector<Json>{33, 66, 100, 100}));
  for (int n = 1; n <= 4; ++n)
    EXPECT_TRUE(has_log_line("[Image Fallback] Downloading image " + std::to_string(n) + "/3..."));
  // The files of a post without a linked item are kept in the job's state for the completion event
  // instead of being announced singly.
  EXPECT_EQ(engine->state().gallery.files,
            (PathList{in_out("a.jpg"), in_out("b.jpg"), in_out("c d.jpg"), in_out("e.jpg")}));
  EXPECT_TRUE(outputs().empty());
  EXPECT_TRUE(has_log_line("[Image Fallback] Downloaded 4 image(s)."));

  // Scaled into the job's share of the bar; without a count no steps at all.
  page.clear();
  // The scale is applied after rounding down: 33 becomes 50 + 16.5 = 66.5 and 66 becomes 83.
  o.progress_scale = [](double p) { return 50 + p / 2; };
  ASSERT_TRUE(fallback("https://www.instagram.com/p/abc/", ytdlp("x.%(ext)s"), o));
  EXPECT_EQ(progress(), (std::vector<Json>{66.5, 83.0, 100.0, 100.0}));
  page.clear();
  ASSERT_TRUE(fallback("https://www.instagram.com/p/abc/", ytdlp("x.%(ext)s")));
  EXPECT_TRUE(progress().empty());
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("Downloading image"), std::string::npos) << line;
}

TEST_F(GalleryFallbackTest, OnlyLinesNamingAFileCountAsFiles) {
  // The extra lines cover output that looks like a file but is none: a traceback, a path that was
  // not written, and a warning. They are logged and left out of the count.
  auto gdl = writing("'#old.jpg' new.jpg",
                     "echo 'Traceback (most recent call last):'; echo '  File \"x.py\", line 1'; "
                     "echo \"$d/never-written.jpg\"; echo '[instagram][warning] slow'");
  ASSERT_TRUE(fallback("https://www.instagram.com/p/abc/", ytdlp("x.%(ext)s")));
  EXPECT_TRUE(has_log_line("Traceback (most recent call last):"));
  // The "# <path>" line counts as already present and the plain path as new, and both end up in
  // the list.
  EXPECT_TRUE(has_log_line("[Image Fallback] 1 new image(s), 1 already present (2 total)."));
  EXPECT_EQ(engine->state().gallery.files, (PathList{in_out("old.jpg"), in_out("new.jpg")}));
  EXPECT_TRUE(outputs().empty());

  // Nothing but noise, with status 0: nothing was downloaded.
  page.clear();
  // Exit status 0 alone is no success, since the result depends on files that were really listed.
  auto noise = writing("", "echo 'Traceback (most recent call last):'");
  EXPECT_FALSE(fallback("https://www.instagram.com/p/abc/", ytdlp("x.%(ext)s")));
  EXPECT_TRUE(has_log_line("[Image Fallback] gallery-dl found nothing to download (code 0)."));
  EXPECT_TRUE(outputs().empty());
}

TEST_F(GalleryFallbackTest, TheLinkedItemIsTheOneAnnounced) {
  auto gdl = writing("1.jpg 2.jpg 3.jpg");
  struct Case {
    std::string url;
    bool images_only;
    std::optional<std::string> announced;
  };
  // Positions in the link start at 1, so photo/2 picks 2.jpg. A position of 0, one past the last
  // file, or one too large for an integer picks nothing and does not fail the run. With
  // images_only a valid position is not used either.
  const Case cases[] = {
      {"https://x.com/a/status/1/photo/2", false, "2.jpg"},
      {"https://www.instagram.com/p/abc/?img_index=3", false, "3.jpg"},
      {"https://x.com/a/status/1/photo/5", false, std::nullopt},
      {"https://x.com/a/status/1/photo/0", false, std::nullopt},
      {"https://x.com/a/status/1/photo/99999999999999999999999", false, std::nullopt},
      {"https://x.com/a/status/1/photo/2", true, std::nullopt},
  };
  for (const auto& c : cases) {
    engine->js_download_finished(0);  // its event takes the files of the case before
    page.clear();
    GalleryFallbackOptions o;
    o.images_only = c.images_only;
    ASSERT_TRUE(fallback(c.url, ytdlp("x.%(ext)s"), o)) << c.url;
    if (c.announced) {
      EXPECT_EQ(outputs(), std::vector<Json>{in_out(*c.announced)}) << c.url;
      // A file is reported in one way or the other: once the linked one is announced, no list is
      // left for the completion event.
      EXPECT_EQ(engine->state().gallery.files, std::nullopt) << c.url;
    } else {
      EXPECT_TRUE(outputs().empty()) << c.url;
      EXPECT_EQ(engine->state().gallery.files, (PathList{in_out("1.jpg"), in_out("2.jpg"), in_out("3.jpg")})) << c.url;
    }
  }
}

TEST_F(GalleryFallbackTest, CommandLines) {
  auto gdl = writing("a.jpg");
  const std::string url = "https://www.instagram.com/p/abc/";
  // The encoding options lead each command, and the link comes last after "--", so a case lists
  // just the part in between.
  const Args utf8 = {"-o", "output.stdout.encoding=utf-8", "-o", "output.stderr.encoding=utf-8"};
  auto tail = [&](Args middle) {
    Args args = utf8;
    args.insert(args.end(), middle.begin(), middle.end());
    args.insert(args.end(), {"--", url});
    return args;
  };
  struct Case {
    Args cmd;
    GalleryFallbackOptions o;
    Args expected;
  };
  GalleryFallbackOptions one, ranged, images, titled;
  one.expected_count = 1;
  ranged.expected_count = 1;
  ranged.range_limit = "1";
  images.expected_count = 1;
  images.images_only = true;
  // The braces belong to the title, not to the template, so they are doubled in the expected
  // command to keep gallery-dl from expanding them.
  titled.title = "Chosen {title}";
  const std::string D = out.string();
  // A yt-dlp placeholder gives no fixed name, so no "-f" is passed. Otherwise the name is used
  // with ":" replaced by "_". The part "{num:? #//}" adds " #" and the number if the item has one,
  // as in "t #2.jpg"; it is left out for one expected file, unless a range or images_only is set.
  // A cookie file wins over browser cookies.
  const Case cases[] = {
      {ytdlp("%(title)s.%(ext)s"), {}, tail({"-D", D, "-o", "extractor.directlink.filename={filename}.{extension}"})},
      {ytdlp("My: trip.%(ext)s"), one, tail({"-D", D, "-f", "My_ trip.{extension}"})},
      {ytdlp("t.%(ext)s"), ranged, tail({"-D", D, "--range", "1", "-f", "t{num:? #//}.{extension}"})},
      {ytdlp("t.%(ext)s"), images,
       tail({"-D", D, "--filter", "extension not in ('mp4', 'mov', 'webm', 'mkv', 'm4v')", "-f",
             "t{num:? #//}.{extension}"})},
      {ytdlp("t.%(ext)s"), titled, tail({"-D", D, "-f", "Chosen {{title}}{num:? #//}.{extension}"})},
      {ytdlp("t.%(ext)s", {"--cookies", "/tmp/jar.txt", "--cookies-from-browser", "firefox"}),
       {},
       tail({"-D", D, "-f", "t{num:? #//}.{extension}", "--cookies", "/tmp/jar.txt"})},
      {ytdlp("t.%(ext)s", {"--cookies-from-browser", "edge:/p/EBWebView"}),
       {},
       tail({"-D", D, "-f", "t{num:? #//}.{extension}", "--cookies-from-browser", "edge:/p/EBWebView"})},
  };
  for (const auto& c : cases) {
    size_t before = gdl->runs().size();
    // The result is ignored, because this test is about the arguments and not about the files.
    fallback(url, c.cmd, c.o);
    ASSERT_EQ(gdl->runs().size(), before + 1);
    // The failure message is the output path of the case, taken from its place before the link.
    EXPECT_EQ(gdl->runs().back(), c.expected) << c.cmd[c.cmd.size() - 2];
  }

  // A bare file name writes into the current folder.
  fallback(url, {"/usr/bin/yt-dlp", "-o", "bare.%(ext)s", url});
  EXPECT_EQ(gdl->runs().back(), tail({"-D", ".", "-f", "bare{num:? #//}.{extension}"}));
  fs::remove("a.jpg");

  // No "-o" with a value, or no gallery-dl: nothing runs.
  size_t runs = gdl->runs().size();
  // The long form "--output" is not recognised, and in the second command "-o" is the last word
  // and has no value.
  for (const Args& cmd : {Args{"/usr/bin/yt-dlp", "--output", "x.%(ext)s", url}, Args{"/usr/bin/yt-dlp", url, "-o"}}) {
    page.clear();
    EXPECT_FALSE(fallback(url, cmd));
    // The page was cleared just before, so comparing the whole log shows that the fallback stopped
    // at this line.
    EXPECT_EQ(log_lines(), Args{"[Image Fallback] No output directory known -- skipping."});
  }
  // From here to the end of the test the program is looked up at a path that does not exist.
  test::ScopedEnv missing("VESK_GALLERY_DL_BIN", (dir / "none").string());
  page.clear();
  EXPECT_FALSE(fallback(url, ytdlp("t.%(ext)s")));
  EXPECT_EQ(log_lines(), Args{"[Image Fallback] gallery-dl.exe not found -- skipping."});
  EXPECT_EQ(gdl->runs().size(), runs);
}

TEST_F(GalleryFallbackTest, AnXPostThatGaveNothingIsTriedForItsQuotedPost) {
  // This script writes a file just when its arguments hold "quoted=true", and it exits before the
  // part that "writing" adds. The first run therefore ends with status 0 and no file, which is
  // what starts the second try.
  auto gdl = writing("",
                     "case \"$*\" in *quoted=true*) files=q.jpg;; *) files=;; esac; "
                     "for f in $files; do : > \"$d/$f\"; echo \"$d/$f\"; done; exit 0");
  GalleryFallbackOptions o;
  o.range_limit = "2";
  ASSERT_TRUE(fallback("https://twitter.com/a/status/1", ytdlp("t.%(ext)s"), o));
  auto seen = gdl->runs();
  ASSERT_EQ(seen.size(), 2u);
  // The first four arguments are the two encoding options. After them the second run has the
  // folder, the quoted option and the range limit of the first try.
  EXPECT_EQ(Args(seen[1].begin() + 4, seen[1].begin() + 10),
            (Args{"-D", out.string(), "-o", "quoted=true", "--range", "2"}));
  EXPECT_TRUE(has_log_line("[Image Fallback] Nothing on the post itself -- trying its quoted post."));
  EXPECT_EQ(outputs(), std::vector<Json>{in_out("q.jpg")});

  // Another site: no second run.
  EXPECT_FALSE(fallback("https://www.instagram.com/p/abc/", ytdlp("t.%(ext)s")));
  EXPECT_EQ(gdl->runs().size(), 3u);
}

TEST_F(GalleryFallbackTest, LoginWallsAreReportedAndStopTheQuotedRetry) {
  // The refusal must carry the text of this jar and not its path, so the content is something the
  // test can recognise.
  test::write_file(dir / "jar.txt", "snapshot jar\n");
  // gallery-dl writes its errors to standard error, which the run reads with the rest.
  auto gdl = writing("", "echo '[twitter][error] Redirect to login page' >&2");
  GalleryFallbackOptions o;
  o.auth_source = kAuthSourceBrowser;
  EXPECT_FALSE(fallback("https://x.com/a/status/1", ytdlp("t.%(ext)s", {"--cookies", (dir / "jar.txt").string()}), o));
  // The login line is enough to set this: the script itself exits with status 0.
  EXPECT_TRUE(engine->state().gallery.login_required);
  // An X post that gave nothing would normally get a second run for its quoted post; a login wall
  // rules that out.
  EXPECT_EQ(gdl->runs().size(), 1u);
  // The service is named "twitter" although the link is on x.com.
  EXPECT_EQ(refusals, (std::vector<Refusal>{{"twitter", kAuthSourceBrowser, "snapshot jar\n"}}));

  // Without cookies the refusal carries no jar; a new call starts clear.
  ASSERT_FALSE(fallback("https://www.instagram.com/p/abc/", ytdlp("t.%(ext)s")));
  EXPECT_EQ(refusals.back(), (Refusal{"instagram", kAuthSourceNone, std::nullopt}));
  auto plain = writing("a.jpg");
  ASSERT_TRUE(fallback("https://www.instagram.com/p/abc/", ytdlp("t.%(ext)s")));
  // The flag is cleared by the next call, so an earlier refusal does not mark a later run that
  // works.
  EXPECT_FALSE(engine->state().gallery.login_required);
}

TEST_F(GalleryFallbackTest, ImageConversionModeHandsTheFilesOver) {
  auto gdl = writing("a.jpg b.jpg");
  GalleryFallbackOptions o;
  o.convert_to_temp = true;
  ASSERT_TRUE(fallback("https://www.instagram.com/p/abc/", ytdlp("t.%(ext)s"), o));
  std::optional<std::string> temp = engine->state().gallery.temp_dir;
  ASSERT_TRUE(temp);
  // The temporary folder is made inside the output folder, so a run that fails has to remove it or
  // it would stay among the user's files.
  EXPECT_EQ(fs::path(*temp).parent_path(), out);
  std::string name = fs::path(*temp).filename().string();
  EXPECT_EQ(name.rfind("__temp_img_", 0), 0u);
  // The prefix has 11 characters, which leaves 10 for the part that tells one folder from another.
  EXPECT_EQ(name.size(), 21u);
  EXPECT_EQ(engine->state().gallery.temp_files, (PathList{*temp + "/a.jpg", *temp + "/b.jpg"}));
  EXPECT_TRUE(has_log_line("[Image Fallback] Downloaded 2 image(s) to convert."));
  EXPECT_TRUE(outputs().empty());
  // These files are still to be converted, so they are passed on in temp_files and are neither
  // announced nor listed for the completion event.
  EXPECT_EQ(engine->state().gallery.files, std::nullopt);
  cleanup_temp_dir_silent(temp);
  EXPECT_FALSE(fs::exists(*temp));
  // No folder and a folder that does not exist are both accepted without an error, so a caller
  // need not check first.
  cleanup_temp_dir_silent(std::nullopt);
  cleanup_temp_dir_silent(in_out("not-there"));

  // A failed run takes its folder away.
  auto failing = writing("a.jpg", "", 1);
  EXPECT_FALSE(fallback("https://www.instagram.com/p/abc/", ytdlp("t.%(ext)s"), o));
  for (const auto& e : fs::directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().rfind("__temp_img_", 0), std::string::npos) << e.path();
}

TEST_F(GalleryFallbackTest, ACancelledRunStartsNothingMore) {
  // The script waits on a sleep in the background, so it would last 30 s if the cancel did not end
  // it.
  auto gdl = writing("", "sleep 30 & wait");
  engine->begin_job();
  // The order matters: the job has to begin before it can be cancelled, and the cancel is already
  // set when the fallback starts its program.
  engine->record().cancel();  // came while gallery-dl was being started
  EXPECT_FALSE(fallback("https://x.com/a/status/1", ytdlp("t.%(ext)s")));
  // The link is an X post without files, which would get a quoted retry if the job had not been
  // cancelled.
  EXPECT_EQ(recorded.size(), 1u);  // no quoted retry
  EXPECT_TRUE(has_log_line("[Image Fallback] gallery-dl found nothing to download (code -9)."));
}

// The whole road through the job engine: yt-dlp first, then gallery-dl.
TEST_F(GalleryFallbackTest, AYtDlpJobThatFindsNoVideoFallsBackToGalleryDl) {
  test::FakeGalleryDl gdl(dir / "bin", test::FakeGalleryDl::real());  // before the site's threads
  test::GallerySite site(dir / "site");
  // yt-dlp offers the direct image as its one format, which a video-and-audio
  // selection cannot take; gallery-dl can.
  const std::string url = site.url("/x.com/a.jpg");
  // This runs on the engine's worker thread, so the checks have to come after wait_worker().
  engine->run_command("/usr/bin/yt-dlp", "-f \"bv*+ba\" -o \"" + in_out("My title.%(ext)s") + "\" " + url);
  wait_worker();
  EXPECT_TRUE(
      has_log_line("[Image Fallback] No video track on this post -- retrying as an image gallery (gallery-dl)..."));
  EXPECT_EQ(outputs(), std::vector<Json>{in_out("My title.jpg")});
  EXPECT_TRUE(fs::is_regular_file(out / "My title.jpg"));
  // The fourth value is the list of files; it is null here because the one file was already
  // announced.
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  ASSERT_EQ(recorded.size(), 2u);
  // The first recorded command is yt-dlp and the second is the fallback, so the failed attempt
  // comes before gallery-dl.
  EXPECT_EQ(recorded[1][0], gdl.path().string());
}

TEST_F(GalleryFallbackTest, AConfirmedGalleryStepsThroughItsFiles) {
  {
    test::FakeGalleryDl gdl(dir / "bin", test::FakeGalleryDl::real());  // before the site's threads
    test::GallerySite site(dir / "site");
    RunCommandOptions o;
    o.confirmed_image_gallery = true;
    o.gallery_expected_count = 1;
    engine->run_command("/usr/bin/yt-dlp", "-o \"" + in_out("Post.%(ext)s") + "\" " + site.url("/x.com/b.png"), o);
    wait_worker();
    EXPECT_TRUE(has_log_line("[Image Fallback] Downloading image 1/1..."));
    EXPECT_EQ(outputs(), std::vector<Json>{in_out("Post.png")});
    EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  }
  // A post of several files (a stand-in: no offline site serves one): the
  // files go with the completion event.
  page.clear();
  auto gdl = writing("'Post #1.jpg' 'Post #2.jpg'");
  RunCommandOptions o;
  o.confirmed_image_gallery = true;
  o.gallery_expected_count = 2;
  // The job's share of the bar is 0 to 50, so the first of two files gives 25 and the second 50.
  // The last 100 comes from the end of the job.
  o.progress_range = {0, 50};
  engine->run_command("/usr/bin/yt-dlp", "-o \"" + in_out("Post.%(ext)s") + "\" https://www.instagram.com/p/abc/", o);
  wait_worker();
  EXPECT_TRUE(has_log_line("[Image Fallback] Downloading image 1/2..."));
  EXPECT_TRUE(has_log_line("[Image Fallback] Downloading image 2/2..."));
  EXPECT_EQ(progress(), (std::vector<Json>{25.0, 50.0, 100}));
  EXPECT_TRUE(outputs().empty());
  // Both files travel in the fourth value, in the order in which gallery-dl listed them.
  EXPECT_EQ(page.events("onComplete"),
            std::vector<Json>{
                Json::array({true, "", false, Json::array({in_out("Post #1.jpg"), in_out("Post #2.jpg")}), nullptr})});
  // Positions 0 to 3 are the encoding options, 4 and 5 are "-D" and its folder, and 6 is "-f", so
  // 7 is the name template.
  EXPECT_EQ(gdl->runs().back()[7], "Post{num:? #//}.{extension}");
}

// The audio step on clips made here, with the real ffmpeg.
class GalleryAudioTest : public GalleryFallbackTest {
 protected:
  std::string clip(const std::string& name, Args args) {
    test::ffmpeg_generate(out / name, args);
    return in_out(name);
  }
  // Asks ffprobe for the codec of the first audio stream, so a test can tell a real conversion
  // from a file with a changed extension.
  std::string audio_codec(const std::string& file) {
    auto r = process::run_capture({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=codec_name", "-of", "csv=p=0", file});
    return r.out.substr(0, r.out.find('\n'));
  }
  const Args av = {"-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-f", "lavfi", "-i", "sine=d=1", "-shortest"};
  // The codecs follow both inputs, so they apply to the clip being written.
  Args with(Args codecs) const {
    Args args = av;
    args.insert(args.end(), codecs.begin(), codecs.end());
    return args;
  }
};

TEST_F(GalleryAudioTest, VideosBecomeAudioPerTheFormatTable) {
  struct Case {
    Args cmd;
    std::string video;
    Args codecs;
    std::string target;
    std::string codec;
  };
  // Source extensions and format names match in any case, as o.MOV and "MP3" show. The last row
  // ends in "--audio-format" without a value, which acts as if no format had been asked for. The
  // mp4 and webm clips named "clip" do not collide, because their results differ in extension.
  const Case cases[] = {
      {{"-x"}, "clip.mp4", {"-c:v", "libx264", "-c:a", "aac"}, "clip.m4a", "aac"},                 // copied
      {{"-x"}, "mp3audio.mp4", {"-c:v", "libx264", "-c:a", "libmp3lame"}, "mp3audio.m4a", "aac"},  // copy fails: AAC
      {{"--extract-audio", "--audio-format", "MP3"},
       "clip.webm",
       {"-c:v", "libvpx", "-c:a", "libopus"},
       "clip.mp3",
       "mp3"},
      {{"-x", "--audio-format", "vorbis"}, "v.mp4", {"-c:v", "libx264", "-c:a", "aac"}, "v.ogg", "vorbis"},
      {{"-x", "--audio-format", "opus"}, "o.MOV", {"-c:v", "libx264", "-c:a", "aac"}, "o.opus", "opus"},
      {{"-x", "--audio-format", "aac"}, "a.mkv", {"-c:v", "libx264", "-c:a", "aac"}, "a.aac", "aac"},
      {{"-x", "--audio-format", "wav"}, "w.mp4", {"-c:v", "libx264", "-c:a", "aac"}, "w.wav", "pcm_s16le"},
      {{"-x", "--audio-format", "flac"}, "f.mp4", {"-c:v", "libx264", "-c:a", "aac"}, "f.flac", "flac"},
      {{"-x", "--audio-format"}, "last.mp4", {"-c:v", "libx264", "-c:a", "aac"}, "last.m4a", "aac"},
  };
  for (const auto& c : cases) {
    std::string video = clip(c.video, with(c.codecs));
    Args cmd = {"/usr/bin/yt-dlp", "https://post"};
    // The flags are put after the link, which shows that they are found wherever they stand in the
    // command.
    cmd.insert(cmd.end(), c.cmd.begin(), c.cmd.end());
    std::vector<std::string> result = gallery_files_to_audio(*engine, {video}, cmd);
    ASSERT_EQ(result, Args{in_out(c.target)}) << c.video;
    EXPECT_EQ(audio_codec(result[0]), c.codec) << c.video;
    // The video is removed once its audio exists, so the result takes its place in the folder.
    EXPECT_FALSE(fs::exists(video)) << c.video;
    EXPECT_TRUE(has_log_line("[Gallery Fallback] Audio extracted: " + c.target));
  }
}

TEST_F(GalleryAudioTest, ImagesStayAndFailuresKeepTheVideo) {
  const std::string photo = in_out("photo.JPG"), anim = in_out("anim.gif");
  // The content is no real picture: the extension alone marks a file as an image, and a gif counts
  // as one although it can hold an animation.
  test::write_file(photo, "jpeg");
  test::write_file(anim, "gif");
  std::string video = clip("clip.MOV", with({"-c:v", "libx264", "-c:a", "aac"}));
  // This clip has no audio stream, so there is nothing to extract and the step has to fail on it.
  std::string silent = clip("silent.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-c:v", "libx264"});

  EXPECT_EQ(gallery_files_to_audio(*engine, {photo, video}, ytdlp("t.%(ext)s")), (Args{photo, video}));
  EXPECT_EQ(engine->state().child, nullptr);  // no -x: no ffmpeg

  // The command is passed here as one text, so it is split into tokens first, which also takes the
  // quotes off "MP3".
  std::vector<std::string> result = gallery_files_to_audio(*engine, {photo, video, anim, silent},
                                                           std::string_view("yt-dlp -x --audio-format \"MP3\" URL"));
  // The list keeps its length and order: just the clip with sound is replaced, and a failed file
  // keeps its own path.
  EXPECT_EQ(result, (Args{photo, in_out("clip.mp3"), anim, silent}));
  EXPECT_TRUE(fs::exists(photo));
  EXPECT_TRUE(fs::exists(silent));
  EXPECT_TRUE(has_log_line("[Gallery Fallback] Audio extraction failed, keeping silent.mp4"));
  EXPECT_NE(engine->state().child, nullptr);  // each ffmpeg run was the job's process
}

}  // namespace
}  // namespace vesk::jobs
