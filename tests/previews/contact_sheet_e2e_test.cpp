// Contact-sheet preview data and saving, with the real ffmpeg and ffprobe
// (stand-in ffmpeg scripts only where a run must fail or hang).
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/core/base64.h"
#include "app/previews/contact_sheet_drawn.h"
#include "app/previews/contact_sheet_frames.h"
#include "app/previews/contact_sheet_save.h"
#include "platform/process.h"
#include "tests/support/eventually.h"
#include "tests/support/file_modes.h"
#include "tests/support/media.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// This process's preview folders left in the system temporary folder.
int preview_folders_left() {
  // The process id in the prefix keeps folders of other test processes, which may run at the same
  // time, out of the count.
  int count = 0;
  std::string prefix = "vesk_cspreview_" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Writes a shell script that runs in ffmpeg's place and makes it executable, without which it
// couldn't be started. It is not on the PATH, so a body that calls plain ffmpeg reaches the real
// one and not itself.
fs::path stand_in_ffmpeg(const test::TempDir& dir, const std::string& body) {
  fs::path script = dir / "ffmpeg";
  test::write_file(script, "#!/bin/sh\n" + body + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The clip is made once for the whole suite, since encoding 100 seconds for every test would be
// slow; tests only read it. runs_ is new for each test, and its cancel() reaches the previews that
// were started with it.
class ContactSheetE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    clip_ = *dir_ / "clip.mkv";
    test::make_test_clip(clip_, 100.0, 320, 180);
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline test::TempDir* dir_ = nullptr;
  static inline fs::path clip_;
  ContactSheetRuns runs_;
};

TEST_F(ContactSheetE2e, PreviewOfALandscapeClip) {
  Json r = contact_sheet_frames({{"filePath", clip_.string()}}, runs_);
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 400);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // The expected list fixes the order of the keys as well as their names.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ok", "name", "generated", "specs", "groups", "frames", "thumbWidth",
                                      "thumbHeight", "sheetWidth", "sheetHeight", "cols", "rows", "headerHeight"}));
  EXPECT_EQ(r["name"], "clip.mkv");
  EXPECT_EQ(r["generated"].get<std::string>().rfind("Generated ", 0), 0u);
  // Five columns in 1920 pixels are 384 each, and 16:9 makes that 216 high. Four rows take 864 of
  // the 1080 pixels, and the other 216 are the header.
  EXPECT_EQ(r["thumbWidth"], 384);
  EXPECT_EQ(r["thumbHeight"], 216);
  EXPECT_EQ(r["sheetHeight"], 1080);
  EXPECT_EQ(r["cols"], 5);
  EXPECT_EQ(r["rows"], 4);
  ASSERT_EQ(r["frames"].size(), 20u);
  // 100 seconds in 20 parts are 5 seconds each, and the frame comes from the middle of its part:
  // 2.5, 7.5 and so on to 97.5, shown without the fraction.
  EXPECT_EQ(r["frames"][0]["t"], "00:02");
  EXPECT_EQ(r["frames"][1]["t"], "00:07");
  EXPECT_EQ(r["frames"][19]["t"], "01:37");
  std::string url = r["frames"][3]["url"];
  ASSERT_EQ(url.rfind("data:image/jpeg;base64,", 0), 0u);
  // 23 is the length of the "data:image/jpeg;base64," checked above.
  ASSERT_TRUE(decode_base64_strict(url.substr(23)));
  EXPECT_NE(r["specs"]["general"].get<std::string>().find("MKV \u00b7 01:40"), std::string::npos);
  EXPECT_NE(r["specs"]["video"].get<std::string>().find("320\u00d7180 \u00b7 16:9"), std::string::npos);
  EXPECT_TRUE(r["specs"]["audio"].is_string());
  EXPECT_TRUE(r["specs"]["subtitles"].is_null());
  EXPECT_EQ(r["groups"]["subtitles"], Json::array());
  EXPECT_EQ(preview_folders_left(), 0);

  Json grid = contact_sheet_frames({{"filePath", clip_.string()}, {"cols", 4}, {"rows", 5}}, runs_);
  ASSERT_EQ(grid["ok"], true);
  EXPECT_EQ(grid["cols"], 4);
  // Four columns share the same 1920 pixels, so each gets 480.
  EXPECT_EQ(grid["thumbWidth"], 480);
  EXPECT_EQ(grid["frames"].size(), 20u);
}

TEST_F(ContactSheetE2e, Refusals) {
  test::TempDir dir;
  fs::path tone = dir / "tone.wav";
  test::ffmpeg_generate(tone, {"-f", "lavfi", "-i", "sine=d=1"});
  fs::path shorty = dir / "short.mp4";
  test::make_test_clip(shorty, 2.0);
  // Parameters that are no object, or that hold an empty path, count as a missing path, while a
  // folder counts as a file that isn't there.
  const std::pair<Json, const char*> cases[] = {
      {nullptr, "Missing file path"},
      {"text", "Missing file path"},
      {{{"filePath", ""}}, "Missing file path"},
      {{{"filePath", dir.path().string()}}, "File not found"},
      {{{"filePath", (dir / "none.mkv").string()}}, "File not found"},
      {{{"filePath", tone.string()}}, "No video stream found"},
      {{{"filePath", shorty.string()}}, "Video too short for a contact sheet"},
  };
  for (const auto& [params, error] : cases) {
    Json r = contact_sheet_frames(params, runs_);
    EXPECT_EQ(r, (Json{{"ok", false}, {"error", error}})) << params.dump();
  }
  ContactSheetTools no_ffmpeg;
  no_ffmpeg.ffmpeg = (dir / "missing-ffmpeg").string();
  // The clip itself is good, so this error can only come from the program that is missing.
  EXPECT_EQ(contact_sheet_frames({{"filePath", clip_.string()}}, runs_, no_ffmpeg)["error"], "ffmpeg not available");
}

TEST_F(ContactSheetE2e, AFailedFrameIsNamedInIndexOrder) {
  test::TempDir dir;
  ContactSheetTools tools;
  // The loop leaves the last argument, the output path, in $last. Frames 6 and 9 fail and the
  // others go to the real ffmpeg. Files count from 0 and the message from 1, so f_6.jpg is "frame
  // 7/20", and it is the one named even if f_9.jpg fails first.
  tools.ffmpeg = stand_in_ffmpeg(dir, R"(for last; do :; done
case "$last" in */f_6.jpg|*/f_9.jpg) exit 1;; esac
exec ffmpeg "$@")")
                     .string();
  EXPECT_EQ(contact_sheet_frames({{"filePath", clip_.string()}}, runs_, tools),
            (Json{{"ok", false}, {"error", "Failed to extract frame 7/20"}}));
  EXPECT_EQ(preview_folders_left(), 0);
}

TEST_F(ContactSheetE2e, CancelStopsEveryRunAndLeavesNothing) {
  test::TempDir dir;
  ContactSheetTools tools;
  // exec puts sleep in the shell's place, so stopping the child leaves no orphan behind.
  tools.ffmpeg = stand_in_ffmpeg(dir, "exec sleep 60").string();
  // The preview blocks until it is done, so it runs on another thread while this one cancels it.
  auto answer = std::async(std::launch::async, [&] {
    return contact_sheet_frames({{"filePath", clip_.string()}}, runs_, tools);
  });
  // A child process shows that the preview is under way. A cancel sent before that would be
  // ignored, as the end of this test shows, and the answer would never be "Cancelled".
  bool started =
      test::eventually([] { return !process::list_descendants(::getpid()).empty(); }, std::chrono::seconds(30));
  // The cancel comes before the ASSERT on purpose: leaving the test destroys the future, which
  // waits for the preview, and that would then hang on the sleeping children.
  runs_.cancel();
  ASSERT_TRUE(started) << "the stand-in ffmpeg never started";
  EXPECT_EQ(answer.get(), (Json{{"ok", false}, {"cancelled", true}, {"error", "Cancelled"}}));
  EXPECT_TRUE(process::list_descendants(::getpid()).empty());
  EXPECT_EQ(preview_folders_left(), 0);

  // A cancel given before a preview starts does not stop it.
  runs_.cancel();
  // The same runs_ is used again, so an old cancel must not stick to it.
  EXPECT_EQ(contact_sheet_frames({{"filePath", clip_.string()}}, runs_)["ok"], true);
}

// A cancel given while the file is still being analysed belongs to this
// preview: it ends cancelled, and no thumbnail is made.
TEST_F(ContactSheetE2e, ACancelDuringTheAnalysisCancelsThePreview) {
  test::TempDir dir;
  fs::path go = dir / "go";
  fs::path asked = dir / "asked";
  ContactSheetTools tools;
  // ffprobe waits for the test's word before it answers.
  tools.probe.program = (dir / "ffprobe").string();
  // The script creates "asked" to say it has started, then waits for "go" before it becomes the
  // real ffprobe. That holds the analysis open, so the cancel is sure to fall inside it.
  test::write_file(tools.probe.program, "#!/bin/sh\n: > '" + asked.string() + "'\nwhile [ ! -e '" + go.string() +
                                            "' ]; do sleep 0.05; done\nexec ffprobe \"$@\"\n");
  fs::permissions(tools.probe.program, fs::perms::owner_all);
  // The marker file is the proof: if any thumbnail run starts, it leaves ffmpeg_ran behind.
  tools.ffmpeg = stand_in_ffmpeg(dir, ": > '" + (dir / "ffmpeg_ran").string() + "'\nexec ffmpeg \"$@\"").string();
  auto answer = std::async(std::launch::async, [&] {
    return contact_sheet_frames({{"filePath", clip_.string()}}, runs_, tools);
  });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(asked); }, std::chrono::seconds(30)));
  runs_.cancel();
  // This lets the probe finish if it is still waiting, so the answer doesn't depend on the cancel
  // having stopped it.
  test::write_file(go, "");
  EXPECT_EQ(answer.get(), (Json{{"ok", false}, {"cancelled", true}, {"error", "Cancelled"}}));
  EXPECT_FALSE(fs::exists(dir / "ffmpeg_ran"));
  EXPECT_EQ(preview_folders_left(), 0);
}

TEST_F(ContactSheetE2e, AHangingRunIsStoppedAtItsLimit) {
  test::TempDir dir;
  ContactSheetTools tools;
  tools.ffmpeg = stand_in_ffmpeg(dir, "exec sleep 60").string();
  // 300 ms against a sleep of 60 seconds, so it is the limit that ends the run. The error is the
  // general one and names no frame, unlike a run that fails by itself.
  tools.run_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(contact_sheet_frames({{"filePath", clip_.string()}}, runs_, tools),
            (Json{{"ok", false}, {"error", "Unable to build contact sheet preview"}}));
  EXPECT_TRUE(process::list_descendants(::getpid()).empty());
  EXPECT_EQ(preview_folders_left(), 0);
}

TEST_F(ContactSheetE2e, DrawnSheetInBothFormats) {
  test::TempDir dir;
  DrawnSheetTools tools;
  // The logo is read from here; an assets folder without it is tried further down.
  tools.assets_dir = fs::path(VESK_TEST_SOURCE_DIR) / "assets";
  for (const char* name : {"sheet.jpg", "sheet.png"}) {
    fs::path out = dir / name;
    Json r =
        generate_contact_sheet({{"filePath", clip_.string()}, {"outputPath", out.string()}, {"theme", "light"}}, tools);
    ASSERT_EQ(r, (Json{{"ok", true}, {"outputPath", out.string()}}));
    process::RunResult probe = process::run_capture(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", out.string()});
    // ffprobe calls the codec of a JPEG file "mjpeg", and the csv line gives codec, width and
    // height.
    EXPECT_EQ(probe.out, std::string(fs::path(name).extension() == ".png" ? "png" : "mjpeg") + ",1920,1080\n");
    // Kept for a look beside the page's screenshots.
    fs::path shots = fs::path(VESK_TEST_BUILD_DIR) / "screenshots";
    fs::create_directories(shots);
    fs::copy_file(out, shots / ("contact_sheet_drawn_" + std::string(name)), fs::copy_options::overwrite_existing);
  }
  // In the last case the output's folder doesn't exist. It is not created here, and the general
  // error comes back, whereas save_contact_sheet_image makes the folders it needs.
  const std::pair<Json, const char*> cases[] = {
      {{{"filePath", clip_.string()}}, "Missing file or output path"},
      {{{"filePath", (dir / "none.mkv").string()}, {"outputPath", (dir / "x.jpg").string()}}, "File not found"},
      {{{"filePath", clip_.string()}, {"outputPath", dir.path().string()}}, "Output path is a folder"},
      {{{"filePath", clip_.string()}, {"outputPath", (dir / "missing" / "x.jpg").string()}},
       "Unable to generate contact sheet"},
  };
  for (const auto& [params, error] : cases) {
    EXPECT_EQ(generate_contact_sheet(params, tools), (Json{{"ok", false}, {"error", error}})) << params.dump();
  }
  DrawnSheetTools no_font = tools;
  no_font.fonts.semibold = dir / "NoSuchFont.ttf";
  EXPECT_EQ(generate_contact_sheet({{"filePath", clip_.string()}, {"outputPath", (dir / "x.jpg").string()}}, no_font),
            (Json{{"ok", false}, {"error", "Required system font not found: NoSuchFont.ttf"}}));
  DrawnSheetTools no_logo = tools;
  no_logo.assets_dir = dir.path();
  EXPECT_EQ(generate_contact_sheet({{"filePath", clip_.string()}, {"outputPath", (dir / "x.jpg").string()}}, no_logo),
            (Json{{"ok", false}, {"error", "Logo asset not found"}}));
  // The failed runs above count too: none may leave a working folder of this process behind.
  int left = 0;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("vesk_contactsheet_" + std::to_string(::getpid()), 0) == 0) ++left;
  }
  EXPECT_EQ(left, 0);
}

// Debian's core font package has no condensed faces: the sheet is drawn with
// the nearest faces it has.
TEST_F(ContactSheetE2e, DrawnSheetWithTheCoreFacesOnly) {
  test::TempDir dir;
  fs::path fonts = dir / "fonts";
  fs::create_directories(fonts);
  // The default font's own folder tells where the system keeps these faces, so no path is written
  // here.
  const fs::path system_fonts = default_sheet_fonts().regular.parent_path();
  for (const char* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) fs::copy_file(system_fonts / face, fonts / face);
  DrawnSheetTools tools;
  tools.assets_dir = fs::path(VESK_TEST_SOURCE_DIR) / "assets";
  // The second path names a condensed face that was not copied. The sheet must still be drawn, so
  // a missing face of this kind is replaced, unlike NoSuchFont.ttf in the test before.
  tools.fonts = {fonts / "DejaVuSans.ttf", fonts / "DejaVuSansCondensed-Bold.ttf", fonts / "DejaVuSans-Bold.ttf"};
  fs::path out = dir / "sheet.png";
  Json r = generate_contact_sheet({{"filePath", clip_.string()}, {"outputPath", out.string()}}, tools);
  ASSERT_EQ(r, (Json{{"ok", true}, {"outputPath", out.string()}}));
  process::RunResult probe = process::run_capture(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", out.string()});
  EXPECT_EQ(probe.out, "png,1920,1080\n");
}

TEST(ContactSheetSave, ChecksAndWrites) {
  test::OpenUmask umask;  // the sheet follows it: no bit is taken away
  test::TempDir dir;
  // 8192 bytes is the least that is accepted; the case with 8191 below is refused as empty.
  std::string image(8192, 'x');
  std::string url = "data:image/png;base64," + encode_base64(image);
  // Neither "a" nor "b" exists yet, so saving has to create both.
  fs::path nested = dir / "a" / "b" / "sheet.png";
  EXPECT_EQ(save_contact_sheet_image({{"outputPath", nested.string()}, {"dataUrl", url}}),
            (Json{{"ok", true}, {"outputPath", nested.string()}}));
  EXPECT_EQ(test::read_file(nested), image);
  // 0666 is what a plainly created file gets when the umask takes nothing away. A private
  // temporary file moved into place would show 0600 here if its mode were not widened.
  EXPECT_EQ(test::mode_of(nested), 0666u);
  test::write_file(dir / "old.jpg", "old");
  // The line break after the comma must be skipped when the data is decoded. The target exists
  // already, so this also covers replacing a file.
  std::string jpeg_url = "data:image/jpeg;base64,\n" + encode_base64(std::string(9000, 'y'));
  EXPECT_EQ(save_contact_sheet_image({{"outputPath", (dir / "old.jpg").string()}, {"dataUrl", jpeg_url}})["ok"], true);
  EXPECT_EQ(test::read_file(dir / "old.jpg"), std::string(9000, 'y'));

  // Each row breaks one rule and keeps the rest good, so the message shows which check refused it.
  // Base64 that can't be decoded gives the general error, not "Invalid image data", which is for a
  // wrong header.
  const std::pair<Json, const char*> cases[] = {
      {{{"dataUrl", "nonsense"}}, "Missing output path"},
      {{{"outputPath", (dir / "x.png").string()}, {"dataUrl", "no comma"}}, "Invalid image data"},
      {{{"outputPath", (dir / "x.png").string()}, {"dataUrl", "data:text/plain;base64," + encode_base64(image)}},
       "Invalid image data"},
      {{{"outputPath", (dir / "x.png").string()},
        {"dataUrl", "data:image/png;base64," + encode_base64(std::string(8191, 'x'))}},
       "Rendered image looks empty"},
      {{{"outputPath", (dir / "x.png").string()}, {"dataUrl", "data:image/png;base64,abc"}},
       "Unable to save contact sheet"},
      {{{"outputPath", dir.path().string()}, {"dataUrl", url}}, "Output path is a folder"},
      {"text", "Unable to save contact sheet"},
  };
  for (const auto& [params, error] : cases) {
    EXPECT_EQ(save_contact_sheet_image(params), (Json{{"ok", false}, {"error", error}})) << params.dump().substr(0, 80);
  }
  // All the refused rows that named x.png must have left nothing there, not even an empty file.
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST(ContactSheetSave, AReadOnlyOrFullDiskKeepsTheOldFile) {
  test::TempDir dir;
  // 200 KiB can't fit on the 64 KiB disks mounted below.
  std::string url = "data:image/png;base64," + encode_base64(std::string(200 * 1024, 'z'));
  {
    fs::create_directories(dir / "ro");
    test::SmallTmpfs read_only(dir / "ro", 64 * 1024, /*read_only=*/true);
    // Mounting needs rights that the test may not have, and then the whole test is skipped, the
    // full disk included.
    if (!read_only.mounted()) GTEST_SKIP() << read_only.reason();
    EXPECT_EQ(save_contact_sheet_image({{"outputPath", (dir / "ro" / "sheet.png").string()}, {"dataUrl", url}}),
              (Json{{"ok", false}, {"error", "Output folder is not writable"}}));
  }
  fs::create_directories(dir / "full");
  test::SmallTmpfs full(dir / "full", 64 * 1024);
  test::write_file(dir / "full" / "sheet.png", "old");
  EXPECT_EQ(save_contact_sheet_image({{"outputPath", (dir / "full" / "sheet.png").string()}, {"dataUrl", url}}),
            (Json{{"ok", false}, {"error", "Unable to save contact sheet"}}));
  // The old content survives because the write fails before the old file is touched. Writing
  // straight over it would have left it cut short.
  EXPECT_EQ(test::read_file(dir / "full" / "sheet.png"), "old");
}

// Writing into such a target, or renaming a finished file over it, would feed or destroy something
// that is no picture. The kind is read before and after, since a rename would turn it into a
// regular file.
TEST(ContactSheetSave, ADestinationThatIsNoRegularFileIsRefusedAndKept) {
  test::TempDir dir;
  std::string url = "data:image/png;base64," + encode_base64(std::string(8192, 'x'));
  for (const fs::path& target : test::make_special_destinations(dir.path(), ".png")) {
    SCOPED_TRACE(target.filename().string());
    std::string kind = test::file_kind(target);
    EXPECT_EQ(save_contact_sheet_image({{"outputPath", target.string()}, {"dataUrl", url}}),
              (Json{{"ok", false}, {"error", "Output path is not a regular file"}}));
    EXPECT_EQ(test::file_kind(target), kind);
  }
  // The system's own device is checked as well, since other programs would suffer if a save had
  // replaced it.
  EXPECT_EQ(test::file_kind("/dev/null"), "character device");
}

}  // namespace
}  // namespace vesk
