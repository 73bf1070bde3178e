// The Images tab driven in the main window with the real command object,
// ffmpeg, yt-dlp and gallery-dl: pictures converted with the form's
// settings, a frame of a local video previewed and exported, and a post's
// pictures and a linked video's frame fetched from a loopback site.
#include <gtest/gtest.h>

#include "app/core/folders.h"
#include "app/core/json_parse.h"
#include "app/previews/frame_videos.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "app/shell/window_shell.h"
#include "app/tools/ytdlp_features.h"
#include "platform/process.h"
#include "tests/jobs/gallery_test_support.h"
#include "tests/shell/file_dialog_input.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

class ImagePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    forget_detected_browser();
    forget_ytdlp_features();
    reset_frame_videos();
    window_shell_reset_for_tests();
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    window = test::open_stand_in_page(backend, *server, "light");
    ASSERT_TRUE(wait_for_page(**window,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    js("document.querySelector('.tabs button[data-tab=\"image\"]').click(), true");
    // What the application does once its page has loaded: drops reach the page.
    connect_file_drop(**window);
  }

  Json js(const std::string& script) { return (*window)->evaluate_js(script); }
  static std::string text(const std::string& value) { return Json(value).dump(); }
  // Types into a field as a user does: the value, then its input and change events.
  void type(const std::string& id, const std::string& value) {
    js("(() => { const e = document.getElementById(" + text(id) + "); e.focus(); e.value = " + text(value) +
       "; e.dispatchEvent(new Event('input')); e.dispatchEvent(new Event('change')); return true; })()");
  }
  void click(const std::string& id) { js("document.getElementById(" + text(id) + ").click(), true"); }
  std::string state() { return js("document.getElementById('image-state').textContent"); }
  void wait_end(const std::string& expected) {
    ASSERT_TRUE(wait_for_page(
        **window, "/^(Done|Failed|Cancelled)/.test(document.getElementById('image-state').textContent)", 120s));
    EXPECT_EQ(state(), expected) << js("document.getElementById('image-log').textContent").get<std::string>();
  }
  std::vector<std::string> listed_outputs() {
    return js("[...document.querySelectorAll('#image-outputs li')].map(li => li.dataset.path)")
        .get<std::vector<std::string>>();
  }
  std::string probe(const fs::path& file) const {
    return process::run_capture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                 "csv=p=0", file.string()})
        .out;
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(ImagePageTest, ConvertPicturesWithTheFormsSettings) {
  fs::path a = dir / "in" / "logo.png", b = dir / "in" / "photo.jpg";
  test::ffmpeg_generate(
      a, {"-f", "lavfi", "-i", "testsrc2=s=320x200:d=1,format=rgba,colorchannelmixer=aa=0.5", "-frames:v", "1"});
  test::ffmpeg_generate(b, {"-f", "lavfi", "-i", "testsrc2=s=640x400:d=1", "-frames:v", "1"});
  fs::path out = dir / "Converted";
  type("image-inputs", a.string() + "\n" + b.string());
  type("image-container", "jpeg");
  type("image-opt-quality", "3");
  type("image-base-crop_ratio", "1:1");
  type("image-max-edge", "150");
  type("image-output-dir", out.string());
  test::save_screenshot(**window, "image_form_filled.png");
  click("image-convert");
  wait_end("Done: 2 images");
  EXPECT_EQ(listed_outputs(), (std::vector<std::string>{(out / "logo.jpg").string(), (out / "photo.jpg").string()}));
  EXPECT_EQ(probe(out / "logo.jpg"), "mjpeg,150,150\n");
  EXPECT_EQ(probe(out / "photo.jpg"), "mjpeg,150,150\n");
  js("document.querySelector('#tab-image details').open = true, true");
  test::save_screenshot(**window, "image_convert_done.png");
}

// A folder dragged from the desktop onto the Images tab brings in its
// pictures (not its videos or other files, not its subfolders' files); a
// picture dropped beside it is kept once; then Convert does them all.
TEST_F(ImagePageTest, DropAFolderAndAPictureThenConvertThem) {
  fs::path album = dir / "Summer album", loose = dir / "loose.png";
  test::ffmpeg_generate(album / "beach.jpg", {"-f", "lavfi", "-i", "testsrc2=s=320x240:d=1", "-frames:v", "1"});
  test::ffmpeg_generate(album / "sunset.png", {"-f", "lavfi", "-i", "testsrc2=s=200x100:d=1", "-frames:v", "1"});
  test::make_test_clip(album / "waves.mp4", 1.0, 160, 120);
  test::write_file(album / "notes.txt", "not a picture");
  test::ffmpeg_generate(album / "old" / "inner.jpg", {"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-frames:v", "1"});
  test::ffmpeg_generate(loose, {"-f", "lavfi", "-i", "testsrc2=s=100x100:d=1", "-frames:v", "1"});

  test::drop_files(**window, {album, loose, album / "beach.jpg"});
  ASSERT_TRUE(wait_for_page(**window, "document.getElementById('image-inputs').value.split('\\n').length === 3"))
      << js("document.getElementById('image-inputs').value");
  std::string listed = js("document.getElementById('image-inputs').value");
  EXPECT_EQ(listed, (album / "beach.jpg").string() + "\n" + (album / "sunset.png").string() + "\n" + loose.string());

  fs::path out = dir / "Converted";
  type("image-container", "webp");
  type("image-output-dir", out.string());
  test::save_screenshot(**window, "image_folder_dropped.png");
  click("image-convert");
  wait_end("Done: 3 images");
  EXPECT_EQ(probe(out / "beach.webp"), "webp,320,240\n");
  EXPECT_EQ(probe(out / "sunset.webp"), "webp,200,100\n");
  EXPECT_EQ(probe(out / "loose.webp"), "webp,100,100\n");
  EXPECT_FALSE(fs::exists(out / "inner.webp"));
  EXPECT_FALSE(fs::exists(out / "waves.webp"));
}

// Loose files dropped on the tab are probed for what they really are: a
// picture with a wrong name is kept, a video goes to "Frame at time", and a
// sound or a text file is left out with a note that names it.
TEST_F(ImagePageTest, DroppedFilesAreSortedByWhatTheyReallyAre) {
  fs::path misnamed = dir / "scan.bin", clip = dir / "party.mp4", song = dir / "song.mp3", text = dir / "notes.png";
  test::ffmpeg_generate(
      misnamed, {"-f", "lavfi", "-i", "testsrc2=s=120x80:d=1", "-frames:v", "1", "-f", "image2", "-c:v", "png"});
  test::make_test_clip(clip, 1.0, 160, 120);
  test::ffmpeg_generate(song, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame"});
  test::write_file(text, "not a picture at all");

  test::drop_files(**window, {misnamed, clip, song, text});
  ASSERT_TRUE(wait_for_page(**window, "!document.getElementById('image-inputs-note').hidden"));
  EXPECT_EQ(js("document.getElementById('image-inputs').value"), misnamed.string());
  EXPECT_EQ(js("document.getElementById('image-video').value"), clip.string());
  EXPECT_EQ(js("document.getElementById('image-inputs-note').textContent"),
            "The video went to Frame at time. Left out, not pictures Vesk can read: song.mp3, notes.png");
  test::save_screenshot(**window, "image_files_sorted.png");

  type("image-container", "png");
  type("image-output-dir", (dir / "out").string());
  test::click(**window, "#image-convert");
  wait_end("Done: 1 image");
  EXPECT_EQ(probe(dir / "out" / "scan.png"), "png,120,80\n");
}

// A folder typed in converts its pictures as a dropped one does (a HEIC
// photo among them), a path with no picture says so, a failure is no longer
// in the status line once the next job begins, a HEIC chosen in the
// Browse dialog is taken as a picture, and none of these jobs' lines reach
// the Download tab's log.
TEST_F(ImagePageTest, ATypedFolderAChosenHeicAndTheStatusOfTheRunningJob) {
  fs::path photos = dir / "photos", png = photos / "pier.png", heic = photos / "phone.heic";
  test::ffmpeg_generate(png, {"-f", "lavfi", "-i", "testsrc2=s=128x96:d=1", "-frames:v", "1"});
  ASSERT_EQ(process::run_capture({"heif-enc", "-q", "80", png.string(), "-o", heic.string()}).exit_code, 0);
  fs::path out = dir / "Converted";
  type("image-output-dir", out.string());
  type("image-container", "jpeg");

  // Nothing to convert there: the status line says so.
  type("image-inputs", (dir / "missing.png").string());
  click("image-convert");
  ASSERT_TRUE(wait_for_page(**window, "document.getElementById('status').textContent === " +
                                          text("No pictures to convert in " + (dir / "missing.png").string())))
      << js("document.getElementById('status').textContent");
  // A job that fails (its output folder is a file).
  test::write_file(dir / "a file", "");
  type("image-output-dir", (dir / "a file").string());
  type("image-inputs", photos.string());
  click("image-convert");
  ASSERT_TRUE(wait_for_page(**window, "document.getElementById('status').textContent.startsWith('Cannot use')"))
      << js("document.getElementById('status').textContent");
  type("image-output-dir", out.string());

  // What the status line says when the next job begins.
  js("window.__statusAtStart = null; new MutationObserver(() => { if (window.__statusAtStart === null && "
     "document.getElementById('image-state').textContent === 'Converting') window.__statusAtStart = "
     "document.getElementById('status').textContent; }).observe(document.getElementById('image-state'), "
     "{childList: true, characterData: true, subtree: true}), true");
  click("image-convert");
  wait_end("Done: 2 images");
  EXPECT_EQ(js("window.__statusAtStart"), "Converting");
  EXPECT_EQ(probe(out / "pier.jpg"), "mjpeg,128,96\n");
  EXPECT_EQ(probe(out / "phone.jpg"), "mjpeg,128,96\n");
  test::save_screenshot(**window, "image_typed_folder.png");

  type("image-inputs", "");
  test::click(**window, "#image-browse");
  ASSERT_TRUE(test::answer_file_dialog(heic.string()).shown);
  ASSERT_TRUE(wait_for_page(**window, "document.getElementById('image-inputs').value === " + text(heic.string())));
  EXPECT_TRUE(js("document.getElementById('image-inputs-note').hidden"))
      << js("document.getElementById('image-inputs-note').textContent");

  std::string download_log = js("document.getElementById('log').textContent");
  EXPECT_EQ(download_log.find("[Image]"), std::string::npos) << download_log;
  EXPECT_EQ(download_log.find("job start"), std::string::npos) << download_log;
}

// The form's settings saved as a named image preset are stored under the
// names the browser extension reads, and fill the form in the next window.
TEST_F(ImagePageTest, SettingsSavedAsAPresetComeBackInTheNextWindow) {
  type("image-container", "webp");
  test::replace_text(**window, "#image-opt-quality", "55");
  type("image-base-rotate", "cw90");
  test::replace_text(**window, "#image-max-edge", "800");
  test::click(**window, "#image-preset-name");
  test::type_text(**window, "Web small");
  test::click(**window, "#image-preset-save");
  ASSERT_TRUE(wait_for_page(**window, "document.getElementById('status').textContent === 'Preset saved: Web small'"))
      << js("document.getElementById('status').textContent");
  Json stored = parse_json_exact(test::read_file(dir / "data" / "custom_image_presets.json"));
  ASSERT_TRUE(stored.contains("Web small")) << stored;
  const Json& preset = stored["Web small"];
  EXPECT_EQ(preset["mode"], "image");
  EXPECT_EQ(preset["container"], "webp");
  EXPECT_EQ(preset["iQuality"], "55");
  EXPECT_EQ(preset["iRotate"], "cw90");
  EXPECT_EQ(preset["iMaxEdge"], "800");

  window.reset();
  window = test::open_stand_in_page(backend, *server, "light");
  ASSERT_TRUE(wait_for_page(**window, "document.getElementById('status').textContent === 'Ready'"));
  js("document.querySelector('.tabs button[data-tab=\"image\"]').click(), true");
  ASSERT_TRUE(wait_for_page(**window, "!document.getElementById('image-presets').hidden"));
  EXPECT_EQ(js("document.getElementById('image-container').value"), "jpeg");
  type("image-presets", "Web small");
  EXPECT_EQ(js("['image-container', 'image-opt-quality', 'image-base-rotate', 'image-max-edge']"
               ".map(id => document.getElementById(id).value)"),
            (Json{"webp", "55", "cw90", "800"}));
  test::save_screenshot(**window, "image_presets.png");
}

// The output folder is made before a job (a path that is a file stops it
// there), the folder's pictures are summed up once the job is done, and a
// written picture the user does not want is deleted from its row.
TEST_F(ImagePageTest, TheOutputFolderIsMadeSummedUpAndItsPicturesDeleted) {
  std::vector<fs::path> shots;
  for (int i = 1; i <= 3; ++i) {
    shots.push_back(dir / "in" / ("shot_" + std::to_string(i) + ".png"));
    test::ffmpeg_generate(shots.back(), {"-f", "lavfi", "-i", "testsrc2=s=160x120:d=1", "-frames:v", "1"});
  }
  type("image-inputs", shots[0].string() + "\n" + shots[1].string() + "\n" + shots[2].string());
  type("image-container", "jpeg");

  const fs::path not_a_folder = dir / "taken";
  test::write_file(not_a_folder, "a file");
  type("image-output-dir", not_a_folder.string());
  test::click(**window, "#image-convert");
  ASSERT_TRUE(wait_for_page(
      **window, "document.getElementById('status').textContent.startsWith('Cannot use the output folder: ')"))
      << js("document.getElementById('status').textContent");
  EXPECT_EQ(state(), js("document.getElementById('status').textContent"));
  EXPECT_TRUE(listed_outputs().empty());

  const fs::path out = dir / "new" / "album";
  type("image-output-dir", out.string());
  test::click(**window, "#image-convert");
  wait_end("Done: 3 images");
  ASSERT_TRUE(wait_for_page(**window, "!document.getElementById('image-folder-summary').hidden"));
  std::uintmax_t size = 0;
  for (int i = 1; i <= 3; ++i) size += fs::file_size(out / ("shot_" + std::to_string(i) + ".jpg"));
  EXPECT_EQ(js("document.getElementById('image-folder-summary').textContent"),
            "The folder holds 3 pictures, " + std::to_string(std::max<std::uintmax_t>(1, (size + 512) / 1024)) +
                " KB in all.");
  test::save_screenshot(**window, "image_folder_summary.png");

  test::click(**window, "#image-outputs li:first-child button.danger");
  ASSERT_TRUE(wait_for_page(**window, "document.querySelectorAll('#image-outputs li').length === 2"));
  EXPECT_FALSE(fs::exists(out / "shot_1.jpg"));
  EXPECT_TRUE(fs::exists(out / "shot_2.jpg"));
  EXPECT_EQ(js("document.getElementById('status').textContent"), "Deleted shot_1.jpg");
}

// Pictures and the output folder chosen in the window's dialogs; the folder
// starts as the download folder; the choices read as words.
TEST_F(ImagePageTest, PicturesAndTheOutputFolderAreChosenInDialogs) {
  std::string download_folder =
      js("(() => { const f = document.querySelector('[data-setting=\"defaultOutput\"]');"
         " return f.value || f.placeholder; })()");
  ASSERT_FALSE(download_folder.empty());
  EXPECT_EQ(js("document.getElementById('image-output-dir').value"), download_folder);

  fs::path picture = dir / "in" / "sunset.png", out = dir / "Chosen";
  test::ffmpeg_generate(picture, {"-f", "lavfi", "-i", "testsrc2=s=320x200:d=1", "-frames:v", "1"});
  fs::create_directories(out);
  test::click(**window, "#image-browse");
  ASSERT_TRUE(test::answer_file_dialog(picture.string()).shown);
  ASSERT_TRUE(wait_for_page(**window, "document.getElementById('image-inputs').value === " + text(picture.string())));
  test::click(**window, "#image-output-browse");
  test::AnsweredDialog folder = test::answer_file_dialog(out.string());
  ASSERT_TRUE(folder.shown);
  EXPECT_EQ(folder.mode, QFileDialog::Directory);
  ASSERT_TRUE(wait_for_page(**window, "document.getElementById('image-output-dir').value === " + text(out.string())));

  auto words = [&](const std::string& id) {
    return js("[...document.querySelectorAll('#" + id + " option')].map(o => o.textContent)");
  };
  EXPECT_EQ(words("image-base-rotate"), (Json{"No rotation", "Rotate 90° clockwise", "Rotate 90° anticlockwise",
                                              "Rotate 180°", "Mirror left to right", "Flip upside down"}));
  type("image-container", "webp");
  EXPECT_EQ(words("image-opt-lossless"), (Json{"Lossy", "Lossless"}));
  // The value sent stays the one the conversion takes.
  type("image-opt-lossless", "1");
  type("image-base-rotate", "cw90");
  test::save_screenshot(**window, "image_dialogs_and_words.png");
  test::click(**window, "#image-convert");
  wait_end("Done: 1 image");
  EXPECT_EQ(listed_outputs(), std::vector<std::string>{(out / "sunset.webp").string()});
  EXPECT_EQ(probe(out / "sunset.webp"), "webp,200,320\n");
}

// Several files picked at once in the dialog (the names typed in quotes, as
// the dialog's own field takes them): every picture joins the list in the
// order picked, and the video goes to Frame at time.
TEST_F(ImagePageTest, SeveralFilesPickedInOneDialogAreAllTaken) {
  fs::path first = dir / "in" / "first.png", second = dir / "in" / "second picture.jpg", clip = dir / "in" / "clip.mp4";
  test::ffmpeg_generate(first, {"-f", "lavfi", "-i", "testsrc2=s=160x100:d=1", "-frames:v", "1"});
  test::ffmpeg_generate(second, {"-f", "lavfi", "-i", "testsrc2=s=160x100:d=1", "-frames:v", "1"});
  test::make_test_clip(clip, 1.0, 320, 180);
  test::click(**window, "#image-browse");
  test::AnsweredDialog dialog =
      test::answer_file_dialog("\"" + first.string() + "\" \"" + second.string() + "\" \"" + clip.string() + "\"");
  ASSERT_TRUE(dialog.shown);
  EXPECT_EQ(dialog.mode, QFileDialog::ExistingFiles);
  ASSERT_TRUE(wait_for_page(
      **window, "document.getElementById('image-inputs').value === " + text(first.string() + "\n" + second.string())))
      << js("document.getElementById('image-inputs').value").get<std::string>();
  EXPECT_EQ(js("document.getElementById('image-video').value"), clip.string());
  EXPECT_EQ(js("document.getElementById('image-inputs-note').textContent"), "The video went to Frame at time");
}

TEST_F(ImagePageTest, PreviewAndExportAFrameOfALocalVideo) {
  fs::path clip = dir / "in" / "holiday.mp4";
  test::make_test_clip(clip, 2.0, 640, 360);
  fs::path out = dir / "Frames";
  type("image-video", clip.string());
  type("image-time", "1.5");
  type("image-container", "png");
  type("image-output-dir", out.string());
  click("image-thumb");
  ASSERT_TRUE(wait_for_page(**window,
                            "!document.getElementById('image-thumb-img').hidden && "
                            "document.getElementById('image-thumb-img').naturalWidth === 256"));
  click("image-frame");
  wait_end("Done: 1 image");
  EXPECT_EQ(listed_outputs(), std::vector<std::string>{(out / "holiday_1_5s.png").string()});
  EXPECT_EQ(probe(out / "holiday_1_5s.png"), "png,640,360\n");
  test::save_screenshot(**window, "image_frame_done.png");
}

TEST_F(ImagePageTest, FetchAPostAndAFrameFromLinks) {
  test::GallerySite site(dir / "site");
  fs::path out = dir / "FromLinks";
  type("image-link", site.url("/x.com/a.jpg"));
  type("image-container", "webp");
  type("image-output-dir", out.string());
  click("image-fetch");
  wait_end("Done: 1 image");
  std::vector<std::string> outputs = listed_outputs();
  ASSERT_EQ(outputs.size(), 1u);
  // Named after the picture's own file, not after the site's host and port.
  EXPECT_EQ(outputs[0], (out / "a.webp").string());
  EXPECT_EQ(probe(outputs[0]), "webp,64,48\n");

  type("image-video", site.url("/clip.mp4"));
  type("image-time", "0.5");
  type("image-container", "jpeg");
  click("image-frame");
  wait_end("Done: 1 image");
  outputs = listed_outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(probe(outputs[0]), "mjpeg,64,48\n");
  test::save_screenshot(**window, "image_links_done.png");
}

}  // namespace
}  // namespace vesk
