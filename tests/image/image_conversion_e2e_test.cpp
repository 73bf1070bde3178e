// The image conversion with the real ffmpeg: every container from pictures
// with and without alpha, the option and edge rules, names, failures, one
// completion per run and nothing left behind.
#include <unistd.h>

#include <thread>

#include "app/core/json_values.h"
#include "tests/image/image_test_support.h"
#include "tests/support/processes.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/special_files.h"

namespace vesk {
namespace {

// The match is by prefix, so yuva420p or rgba64be count while yuv420p does not. A pal8 picture
// counts as well, although a palette need not hold a transparent entry, so for a GIF this answer
// alone does not prove that transparency survived.
bool has_alpha_format(const std::string& pix_fmt) {
  for (const char* prefix : {"rgba", "bgra", "argb", "abgr", "yuva", "ya8", "ya16", "gbrap", "pal8"})
    if (pix_fmt.rfind(prefix, 0) == 0) return true;
  return false;
}

// Both pictures go through all nine containers into the same output folder. The stem carries the
// container and the kind of picture, so the eighteen outputs lie side by side and the checks after
// the loop can look at all of them.
TEST_F(ImageConversionTest, NineContainersWithAndWithoutAlpha) {
  fs::path opaque = dir / "opaque.png", alpha = dir / "alpha.png";
  make_picture(opaque, false);
  make_picture(alpha, true);
  // The codec is the name the probe reports for the written file, which can differ from the
  // container: jpeg is read back as mjpeg and avif as av1.
  struct Case {
    const char* container;
    const char* ext;
    const char* codec;
    bool keeps_alpha;
  } cases[] = {
      {"jpeg", ".jpg", "mjpeg", false}, {"png", ".png", "png", true},           {"webp", ".webp", "webp", true},
      {"exr", ".exr", "exr", true},     {"tiff", ".tiff", "tiff", true},        {"bmp", ".bmp", "bmp", true},
      {"gif", ".gif", "gif", true},     {"jpeg2000", ".jp2", "jpeg2000", true}, {"avif", ".avif", "av1", false},
  };
  // The source is measured once and serves as the reference for the opaque outputs, which shows
  // that colours survive and not just the size.
  int opaque_grey = mean_grey(opaque);
  for (const Case& c : cases) {
    for (bool with_alpha : {false, true}) {
      SCOPED_TRACE(std::string(c.container) + (with_alpha ? " alpha" : " opaque"));
      // Events pile up on the page across runs. Without this reset the exact comparisons of
      // completions and detected outputs below would also see those of earlier rounds.
      page.clear();
      fs::path out_dir = dir / "out";
      Json r = convert({{"input_paths", {(with_alpha ? alpha : opaque).string()}},
                        {"output_dir", out_dir.string()},
                        {"output_stem", std::string(c.container) + (with_alpha ? "_alpha" : "_opaque")},
                        {"container", c.container}});
      // A failed run leaves no file to probe, so the test ends here instead of reporting a row of
      // follow-up errors.
      ASSERT_EQ(r, (Json{{"ok", true}}));
      fs::path out = out_dir / (std::string(c.container) + (with_alpha ? "_alpha" : "_opaque") + c.ext);
      PictureFacts f = picture_facts(out);
      EXPECT_EQ(f.codec, c.codec);
      EXPECT_EQ(f.width, 64);
      EXPECT_EQ(f.height, 48);
      if (with_alpha && c.keeps_alpha) {
        EXPECT_TRUE(has_alpha_format(f.pix_fmt)) << f.pix_fmt;
      }
      if (!c.keeps_alpha) {
        // This holds for the opaque picture too: an encoder that adds an alpha channel of its own
        // fails here.
        EXPECT_FALSE(has_alpha_format(f.pix_fmt)) << f.pix_fmt;
      }
      // A container without alpha gets the picture flattened onto white: a
      // quarter-opaque picture turns almost white, not its colours.
      if (with_alpha && !c.keeps_alpha) {
        // At a quarter opacity the white background alone gives 0.75 * 255 = 191, even under
        // black. The limit of 170 leaves room for coding losses, while a picture whose alpha was
        // merely dropped keeps its darker colours.
        EXPECT_GT(mean_grey(out), 170);
      }
      // Wrapping the name in a std::string compares the text; two plain char pointers would be
      // compared by address. The GIF, with at most 256 colours in its palette, is not held to the
      // tolerance of 12.
      if (!with_alpha && c.container != std::string("gif")) {
        EXPECT_NEAR(mean_grey(out), opaque_grey, 12);
      }
      // With a single output the completion's last two places stay null, and the path travels in
      // its own onOutputDetected event instead.
      EXPECT_EQ(completions(), std::vector<Json>({Json::array({true, "", false, nullptr, nullptr})}));
      EXPECT_EQ(page.events("onOutputDetected"), std::vector<Json>{Json::array({out.string()})});
    }
  }
  // The GIF keeps transparency in its palette.
  process::RunResult opaque_gif =
      process::run_capture({"identify", "-format", "%[opaque]", (dir / "out" / "gif_alpha.gif").string()});
  // The pixel format pal8 says nothing about transparent entries, so ImageMagick is asked whether
  // the picture is fully opaque. Either spelling of its answer is accepted.
  EXPECT_TRUE(opaque_gif.out == "False" || opaque_gif.out == "false") << opaque_gif.out;
  // The names starting with .vesk_image_ are the run's temporary entries; after eighteen runs none
  // may be left next to the pictures.
  EXPECT_TRUE(entries(dir / "out", ".vesk_image_").empty());
}

TEST_F(ImageConversionTest, QualityEdgeCropAndRotation) {
  fs::path src = dir / "src.png";
  make_picture(src, false, "640x480");
  // The settings come by value, so the paths are added to a copy. A failure is recorded with its
  // settings and the remaining variants still run.
  auto one = [&](const std::string& stem, Json settings) {
    settings["input_paths"] = {src.string()};
    settings["output_dir"] = (dir / "out").string();
    settings["output_stem"] = stem;
    EXPECT_EQ(convert(settings), (Json{{"ok", true}})) << settings.dump();
  };
  one("best", {{"container", "jpeg"}, {"quality", "1"}});    // clamped to 2
  one("worst", {{"container", "jpeg"}, {"quality", "90"}});  // clamped to 31
  // On this scale 2 is the finest quantizer and 31 the coarsest. The factor of two shows that the
  // values reached the encoder and that both ends of the range were not clamped to the same
  // number.
  EXPECT_GT(fs::file_size(dir / "out" / "best.jpg"), 2 * fs::file_size(dir / "out" / "worst.jpg"));
  // The longer side becomes 100 and the other follows the ratio: 480 * 100 / 640 = 75.
  one("edge", {{"container", "png"}, {"max_edge", "100"}});
  one("square", {{"container", "png"}, {"crop_ratio", "1:1"}});
  // This size reveals the order of the steps. Turning first makes 480x640, and a 16:9 crop of that
  // is 480x270; cropping first would give 640x360 and then 360x640.
  one("turned", {{"container", "png"}, {"rotate", "cw90"}, {"crop_ratio", "16:9"}});
  // The crop takes 640x480 to 640x360, and the edge limit halves that to 320x180.
  one("wide", {{"container", "webp"}, {"crop_ratio", "16:9"}, {"max_edge", "320"}});
  const std::tuple<const char*, long long, long long> sizes[] = {
      {"edge.png", 100, 75}, {"square.png", 480, 480}, {"turned.png", 480, 270}, {"wide.webp", 320, 180}};
  for (const auto& [name, w, h] : sizes) {
    PictureFacts f = picture_facts(dir / "out" / name);
    EXPECT_EQ(std::pair(f.width, f.height), std::pair(w, h)) << name;
  }
  // A JPEG 2000 of a 20x500 source gets 5 wavelet levels, a large one none.
  fs::path thin = dir / "thin.png";
  make_picture(thin, false, "20x500");
  {
    // No stem is given, so the output takes the name of its source: thin.png becomes thin.jp2.
    Json r =
        convert({{"input_paths", {thin.string()}}, {"output_dir", (dir / "out").string()}, {"container", "jpeg2000"}});
    ASSERT_EQ(r, (Json{{"ok", true}}));
    // The size of the picture does not show how many wavelet levels were used, so the recorded
    // command line is inspected instead.
    std::vector<std::string> argv = recorded().back();
    auto at = std::find(argv.begin(), argv.end(), "-numresolution");
    // The next line reads the argument after the option, which needs the option to be there.
    ASSERT_NE(at, argv.end());
    EXPECT_EQ(*(at + 1), "5");
    EXPECT_EQ(picture_facts(dir / "out" / "thin.jp2").width, 20);
  }
  // The thin picture's command carries the option. Emptying the record first makes sure that the
  // command examined below belongs to the large picture.
  commands.clear();
  convert({{"input_paths", {src.string()}}, {"output_dir", (dir / "out").string()}, {"container", "jpeg2000"}});
  std::vector<std::string> argv = recorded().back();
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "-numresolution"), argv.end());
}

// Three naming rules are covered in turn: sources that share a stem, a stem that contains a path,
// and an exact output path. The first two find a free name, the third replaces what is there.
TEST_F(ImageConversionTest, NamesNeverCollideAndStayInTheFolder) {
  fs::path in = dir / "in", out = dir / "out";
  for (const char* name : {"a.png", "b.png"}) make_picture(in / name, false);
  // The same picture in three formats gives three sources with the stem "a", which all ask for
  // a.jpg.
  test::ffmpeg_generate(in / "a.jpg", {"-i", (in / "a.png").string()});
  test::ffmpeg_generate(in / "a.webp", {"-i", (in / "a.png").string()});
  fs::create_directories(out);
  // The wanted name is taken before the run starts, by a text that would be visibly lost if it
  // were overwritten.
  test::write_file(out / "a.jpg", "keep me");
  Json r = convert({{"input_paths", {(in / "a.png").string(), (in / "a.jpg").string(), (in / "a.webp").string()}},
                    {"output_dir", out.string()},
                    {"container", "jpeg"}});
  ASSERT_EQ(r, (Json{{"ok", true}}));
  // With a.jpg taken, the three outputs count on from _1 to _3. Probing them shows that the names
  // belong to finished pictures and not to empty placeholders.
  for (const char* name : {"a_1.jpg", "a_2.jpg", "a_3.jpg"}) EXPECT_EQ(picture_facts(out / name).codec, "mjpeg");
  EXPECT_EQ(test::read_file(out / "a.jpg"), "keep me");
  // Several outputs go with the completion, in conversion order.
  Json done = completions().back();
  EXPECT_EQ(done[3], Json::array({(out / "a_1.jpg").string(), (out / "a_2.jpg").string(), (out / "a_3.jpg").string()}));
  // The list in the completion takes the place of the single-output event, so the page does not
  // hear of the same file twice.
  EXPECT_TRUE(page.events("onOutputDetected").empty());
  std::vector<std::string> lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Image] Converted 3 image(s)."), 1);

  // A stem is one name: a path in it stays in the output folder.
  fs::path stems = dir / "stems";
  r = convert({{"input_paths", {(in / "a.png").string(), (in / "b.png").string()}},
               {"output_dir", stems.string()},
               {"output_stem", "../../clip"},
               {"container", "png"}});
  ASSERT_EQ(r, (Json{{"ok", true}}));
  // Each slash turns into an underscore, so "../../clip" becomes ".._.._clip". Both sources share
  // that stem, and the second gets _1.
  EXPECT_EQ(entries(stems).size(), 2u);
  EXPECT_TRUE(fs::exists(stems / ".._.._clip.png"));
  EXPECT_TRUE(fs::exists(stems / ".._.._clip_1.png"));

  // One source with an exact output path: that file is replaced, its folder made.
  fs::path exact = dir / "exact" / "deep" / "photo.jpg";
  fs::create_directories(exact.parent_path());
  // The old content is no picture, so finding a JPEG afterwards proves that the file was replaced.
  test::write_file(exact, "old");
  r = convert({{"input_paths", {(in / "b.png").string()}}, {"output_path", exact.string()}, {"container", "jpeg"}});
  ASSERT_EQ(r, (Json{{"ok", true}}));
  EXPECT_EQ(picture_facts(exact).codec, "mjpeg");
  // A single entry means that no numbered copy was made and no temporary file stayed beside the
  // picture.
  EXPECT_EQ(entries(exact.parent_path()).size(), 1u);
}

// A caller for which the conversion is one part of a larger job passes the range it may fill, here
// 50 to 100.
TEST_F(ImageConversionTest, ProgressIsPlacedInTheCallersShare) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 4; ++i) {
    fs::path p = dir / "in" / ("p" + std::to_string(i) + ".png");
    make_picture(p, false, "32x32");
    inputs.push_back(p.string());
  }
  // Four files split the 50 points into steps of 12.5, so the first one done reports 62.5 and the
  // last 100.
  ASSERT_EQ(convert({{"input_paths", inputs}, {"output_dir", (dir / "out").string()}, {"container", "png"}}, {50, 100}),
            (Json{{"ok", true}}));
  std::vector<Json> progress = page.events("onProgress");
  ASSERT_EQ(progress.size(), 5u);  // one per file, then the completion's 100
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(progress[i], Json::array({62.5 + 12.5 * static_cast<double>(i), "", ""}));
}

// One faulty input with the error returned to the caller and the log line that goes with it. The
// log wording differs from the error, so both are spelled out.
struct BadInput {
  const char* what;
  Json params;  // input_paths and output_dir filled by the test when absent
  std::string error;
  std::string line;
};

// The cases share one engine and one output folder, so the checks after the loop cover leftovers
// from all of them.
TEST_F(ImageConversionTest, BadInputGivesAClearErrorAndOneCompletion) {
  fs::path good = dir / "good.png", corrupt = dir / "corrupt.png", folder = dir / "folder.png";
  make_picture(good, false);
  // A real PNG signature followed by text gets the file recognised as PNG and then makes decoding
  // fail. The length of 29 is 8 signature bytes, 20 of text and the literal's closing zero.
  test::write_file(corrupt, std::string("\x89PNG\r\n\x1a\nnot really a picture", 29));
  // A folder with a picture's extension shows that the name is not enough to be accepted as a
  // source.
  fs::create_directories(folder);
  fs::path out = dir / "out";
  fs::create_directories(out);
  test::write_file(out / "existing.jpg", "previous output");
  // A regular file used as a parent folder makes creating "sub" fail with "Not a directory", for
  // root as well.
  test::write_file(dir / "plain_file", "x");
  const BadInput cases[] = {
      {"unsupported container",
       {{"container", "JPEG"}},
       "Unsupported image container: JPEG",
       "[Image] Unsupported container: JPEG"},
      {"no source", {{"input_paths", Json::array()}}, "No source file", "[Image] No source file to convert."},
      {"corrupt source",
       {{"input_paths", {corrupt.string()}}, {"output_path", (out / "existing.jpg").string()}},
       "ffmpeg failed on corrupt.png (code 1)",
       "[Image] ERROR: ffmpeg failed on corrupt.png (code 1) -- stopping."},
      {"source is a folder",
       {{"input_paths", {folder.string()}}},
       "folder.png is not a file",
       "[Image] ERROR: folder.png is not a file -- stopping."},
      {"output folder under a file",
       {{"output_dir", (dir / "plain_file" / "sub").string()}},
       "Not a directory",
       "[Image] ERROR creating output dir: Not a directory"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    page.clear();
    Json params = c.params;
    // The default fills in a missing container and leaves "JPEG" as it is, since that case depends
    // on the exact spelling.
    params["container"] = params.value("container", "jpeg");
    if (!params.contains("input_paths")) params["input_paths"] = {good.string()};
    // A case that names its own destination keeps it; adding a folder to the case with an exact
    // output path would blur what is being tested.
    if (!params.contains("output_dir") && !params.contains("output_path")) params["output_dir"] = out.string();
    EXPECT_EQ(convert(params), (Json{{"ok", false}, {"error", c.error}}));
    EXPECT_TRUE(has_log_line(c.line));
    // The completion says only that the run failed; the reason is in the returned error and in the
    // log.
    EXPECT_EQ(completions(), std::vector<Json>({Json::array({false, "", false, nullptr, nullptr})}));
    // The next case starts on the same engine, so a failure has to give the job slot back.
    EXPECT_FALSE(engine->job_in_progress());
  }
  // The corrupt source was aimed at this very file, so a failed conversion must leave the earlier
  // output as it was.
  EXPECT_EQ(test::read_file(out / "existing.jpg"), "previous output");
  EXPECT_EQ(entries(out), std::vector<fs::path>{out / "existing.jpg"});  // no partial output, no staging folder
}

TEST_F(ImageConversionTest, AReadOnlyOutputFolderIsRefused) {
  // Root passes ordinary permission bits, so removing write permission would not stop it. A
  // read-only mount refuses root too, but mounting needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
  fs::path mount = dir / "ro";
  fs::create_directories(mount);
  test::SmallTmpfs tmpfs(mount, 1 << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
  // The folder has to exist before the remount. Otherwise the run would fail at creating it and
  // not at the check that it can be written to.
  fs::create_directories(mount / "out");
  ASSERT_EQ(process::run_capture({"mount", "-o", "remount,ro", mount.string()}).exit_code, 0);
  fs::path src = dir / "src.png";
  make_picture(src, false);
  Json r = convert({{"input_paths", {src.string()}}, {"output_dir", (mount / "out").string()}, {"container", "png"}});
  EXPECT_EQ(
      r, (Json{{"ok", false}, {"error", "Cannot write to " + (mount / "out").string() + ": Read-only file system"}}));
  EXPECT_EQ(completions().size(), 1u);
  process::run_capture({"mount", "-o", "remount,rw", mount.string()});
}

TEST_F(ImageConversionTest, AFailureStopsTheRunAndKeepsWhatWasConverted) {
  // One file at a time fixes the order: a.png is finished before b.png fails, and c.png has not
  // begun. With more at once c.webp could already exist.
  tools.parallel = 1;
  fs::path a = dir / "a.png", b = dir / "b.png", c = dir / "c.png";
  make_picture(a, false);
  test::write_file(b, "garbage");
  make_picture(c, false);
  Json r = convert({{"input_paths", {a.string(), b.string(), c.string()}},
                    {"output_dir", (dir / "out").string()},
                    {"container", "webp"}});
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", "ffmpeg failed on b.png (code 1)"}}));
  EXPECT_TRUE(fs::exists(dir / "out" / "a.webp"));
  EXPECT_FALSE(fs::exists(dir / "out" / "c.webp"));
  // The finished a.webp stays on disk, but a failed run does not announce it, neither here nor in
  // the completion's list.
  EXPECT_TRUE(page.events("onOutputDetected").empty());
  EXPECT_EQ(completions(), std::vector<Json>({Json::array({false, "", false, nullptr, nullptr})}));
}

// Side by side too: once a file fails, no file after those already started
// is attempted.
TEST_F(ImageConversionTest, WithParallelRunsAFailureStopsTheLaterFiles) {
  tools.parallel = 3;
  std::vector<std::string> inputs;
  for (int i = 0; i < 7; ++i) {
    fs::path p = dir / ("p" + std::to_string(i) + ".png");
    make_picture(p, false);
    inputs.push_back(p.string());
  }
  // The first file fails once all three have started (at most 20 s: a
  // loaded machine starts them late); the others take a moment, then convert.
  fs::path calls = dir / "calls.log";
  // The script notes its source, the one argument ending in .png since the outputs are .webp. p0
  // waits up to 400 * 0.05 = 20 s for three notes and fails. The others sleep a second, so that no
  // slot becomes free before the failure is noticed, then hand over to the ffmpeg found on the
  // PATH.
  test::write_file(dir / "ffmpeg", R"sh(#!/bin/sh
log="$(dirname "$0")/calls.log"
for a; do case "$a" in */p*.png) echo "$a" >> "$log";; esac; done
case "$*" in */p0.png*)
  n=0; while [ "$(wc -l < "$log")" -lt 3 ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done
  exit 1;;
esac
sleep 1
exec ffmpeg "$@"
)sh");
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  tools.ffmpeg = (dir / "ffmpeg").string();
  Json r = convert({{"input_paths", inputs}, {"output_dir", (dir / "out").string()}, {"container", "webp"}});
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", "ffmpeg failed on p0.png (code 1)"}}));
  std::string attempted = test::read_file(calls);
  EXPECT_EQ(std::count(attempted.begin(), attempted.end(), '\n'), 3) << attempted;  // the three started together
  for (int i = 3; i < 7; ++i) {
    // The slash and the extension tie the search to a file name, so a similar piece of the
    // folder's path does not match.
    EXPECT_EQ(attempted.find("/p" + std::to_string(i) + ".png"), std::string::npos) << attempted;
    EXPECT_FALSE(fs::exists(dir / "out" / ("p" + std::to_string(i) + ".webp"))) << i;
  }
  EXPECT_EQ(completions(), std::vector<Json>({Json::array({false, "", false, nullptr, nullptr})}));
}

// Left to itself, the run converts as many files side by side as the
// machine has processors: two files start together.
TEST_F(ImageConversionTest, ByDefaultFilesConvertSideBySide) {
  if (process::processor_count() < 2) GTEST_SKIP() << "one processor: one file at a time";
  std::vector<std::string> inputs;
  for (int i = 0; i < 2; ++i) {
    fs::path p = dir / ("p" + std::to_string(i) + ".png");
    make_picture(p, false);
    inputs.push_back(p.string());
  }
  // Each run waits (at most 10 s) for the other to have started.
  test::write_file(dir / "ffmpeg", R"sh(#!/bin/sh
log="$(dirname "$0")/calls.log"
echo start >> "$log"
n=0; while [ "$(wc -l < "$log")" -lt 2 ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done
[ $n -lt 200 ] && echo together >> "$(dirname "$0")/together.log"
exec ffmpeg "$@"
)sh");
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  tools.ffmpeg = (dir / "ffmpeg").string();
  Json r = convert({{"input_paths", inputs}, {"output_dir", (dir / "out").string()}, {"container", "png"}});
  EXPECT_EQ(r, (Json{{"ok", true}}));
  EXPECT_EQ(test::read_file(dir / "together.log"), "together\ntogether\n");
}

// In a parallel run, a file still converting when another one fails is
// stopped: nothing appears in the folder that the run does not report.
TEST_F(ImageConversionTest, AFileStillConvertingWhenAnotherFailsIsStoppedAndNotPlaced) {
  fs::path slow = dir / "slow.png", bad = dir / "bad.png";
  make_picture(slow, false);
  make_picture(bad, false);
  // The bad file fails once the slow one runs; the slow one would write its
  // output a while after that failure.
  test::write_file(dir / "ffmpeg",
                   "#!/bin/sh\nfor last; do :; done\n"
                   "case \"$*\" in\n"
                   "  *bad.png*) while [ ! -e '" +
                       (dir / "slow_runs").string() +
                       "' ]; do sleep 0.05; done\n"
                       "    touch '" +
                       (dir / "bad_failed").string() +
                       "'; echo broken; exit 1;;\n"
                       "esac\n"
                       "touch '" +
                       (dir / "slow_runs").string() +
                       "'\n"
                       "while [ ! -e '" +
                       (dir / "bad_failed").string() +
                       "' ]; do sleep 0.05; done\n"
                       "sleep 3; cp '" +
                       slow.string() + "' \"$last\"\n");
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  tools.ffmpeg = (dir / "ffmpeg").string();
  // Both files must run at once, because each script waits for a marker that the other one makes.
  tools.parallel = 2;
  Json r = convert(
      {{"input_paths", {slow.string(), bad.string()}}, {"output_dir", (dir / "out").string()}, {"container", "png"}});
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", "ffmpeg failed on bad.png (code 1)"}}));
  // The run returned, and the slow file's picture did not reach the folder even though its script
  // was about to write it.
  EXPECT_TRUE(entries(dir / "out").empty()) << testing::PrintToString(entries(dir / "out"));
  EXPECT_TRUE(page.events("onOutputDetected").empty());
  EXPECT_EQ(completions().size(), 1u);
}

// A stand-in ffmpeg that hangs with its output open; with a child of its
// own, or (like ffmpeg) without.
void write_hanging_ffmpeg(const fs::path& path, bool with_child = true) {
  test::write_file(path, with_child ? "#!/bin/sh\necho started\nsleep 300 &\nsleep 300\n"
                                    : "#!/bin/sh\necho started\nexec sleep 300\n");
  fs::permissions(path, fs::perms::owner_all);
}

TEST_F(ImageConversionTest, AHungFfmpegIsKilledByTheWatchdog) {
  fs::path src = dir / "src.png";
  make_picture(src, false);
  write_hanging_ffmpeg(dir / "ffmpeg");
  tools.ffmpeg = (dir / "ffmpeg").string();
  // The short limit lets the watchdog strike within the test, long before the script's 300 s are
  // over.
  tools.ffmpeg_limit = std::chrono::milliseconds(500);
  Json r = convert({{"input_paths", {src.string()}}, {"output_dir", (dir / "out").string()}, {"container", "png"}});
  // A killed run has no exit code of its own and is reported with -1.
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", "ffmpeg failed on src.png (code -1)"}}));
  EXPECT_TRUE(has_log_line("[Image] src.png timed out after 10 minutes"));
  // What the process printed before it was killed still reaches the log.
  EXPECT_TRUE(has_log_line("started"));
  EXPECT_EQ(completions().size(), 1u);
  EXPECT_TRUE(entries(dir / "out").empty());
}

TEST_F(ImageConversionTest, CancelMidBatchLeavesNoProcessAndNoTemporaryFile) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 3; ++i) {
    fs::path p = dir / ("p" + std::to_string(i) + ".png");
    make_picture(p, false);
    inputs.push_back(p.string());
  }
  // With one process per file the process count below is exact.
  write_hanging_ffmpeg(dir / "ffmpeg", false);
  tools.ffmpeg = (dir / "ffmpeg").string();
  tools.parallel = 2;
  // The folder stands for files fetched earlier and is handed to the run for removal. It lies
  // inside the output folder, so the check for an empty folder covers it too.
  fs::path fetched = dir / "out" / "__temp_img_0123";
  fs::create_directories(fetched);
  std::vector<pid_t> pids;
  Json result;
  // The call blocks until the run is over, so it gets a thread of its own and the test can cancel
  // from outside. The result is read after the join, when the thread can no longer write it.
  std::thread conversion([&] {
    ImageConversionRequest request;
    request.params = {{"input_paths", inputs}, {"output_dir", (dir / "out").string()}, {"container", "png"}};
    request.cleanup_temp_dir = fetched;
    result = run_image_conversion(*engine, request, tools);
  });
  // Two "started" lines mean that both slots are busy and the third file is still waiting, which
  // is the middle of the batch.
  ASSERT_TRUE(page.wait_until([](const std::vector<std::string>& scripts) {
    return std::count(scripts.begin(), scripts.end(), "window.reactCallbacks?.onLog(\"started\")") == 2;
  }));
  // The process ids are collected before the cancel, while the engine still holds the processes.
  // One sits in child, the one beside it in gif_trials.
  pids = test::tree_pids(engine->state().child->pid());
  for (const auto& trial : engine->state().gif_trials) {
    auto more = test::tree_pids(trial->pid());
    pids.insert(pids.end(), more.begin(), more.end());
  }
  EXPECT_EQ(pids.size(), 2u);  // two files side by side
  EXPECT_TRUE(json_truthy(json_member(engine->cancel_download(), "ok")));
  conversion.join();
  // A cancelled run returns a null error, which tells it apart from a failure with its message.
  EXPECT_EQ(result, (Json{{"ok", false}, {"error", nullptr}}));
  EXPECT_TRUE(test::all_gone(pids));
  EXPECT_FALSE(fs::exists(fetched));
  EXPECT_TRUE(entries(dir / "out").empty());
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0][2], true);  // the cancel's own completion, and no other
}

// A converted picture never replaces a FIFO, a socket or a device.
TEST_F(ImageConversionTest, ADestinationThatIsNoRegularFileIsRefusedAndKept) {
  fs::path good = dir / "good.png";
  make_picture(good, false);
  fs::path out = dir / "special";
  fs::create_directories(out);
  // An exact output path normally replaces what is there, as the naming test shows; these targets
  // are the exception to that rule.
  for (const fs::path& target : test::make_special_destinations(out, ".jpg")) {
    SCOPED_TRACE(target.filename().string());
    // The kind is noted before the run, since a replaced target would turn into a regular file.
    std::string kind = test::file_kind(target);
    page.clear();
    Json r = convert({{"input_paths", {good.string()}}, {"output_path", target.string()}, {"container", "jpeg"}});
    EXPECT_EQ(r, (Json{{"ok", false},
                       {"error", "Cannot write " + target.filename().string() +
                                     ": the destination is not a regular file: " + target.string()}}));
    EXPECT_EQ(test::file_kind(target), kind);
  }
  // The system's own null device must also still be a device after the loop.
  EXPECT_EQ(test::file_kind("/dev/null"), "character device");
}

}  // namespace
}  // namespace vesk
