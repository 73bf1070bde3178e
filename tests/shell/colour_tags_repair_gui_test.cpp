// A source whose frames carry invalid colour tags (the RGB matrix on a YUV
// picture, reserved primaries and transfer), made by ffmpeg at test time, and
// an ffmpeg that refuses to convert such frames as newer releases do
// (colour_refusing_ffmpeg.py over the real one): the GIF tab, the Media Info
// thumbnail and the local file card all succeed through the colour-tag repair
// that the real ffprobe finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/folders.h"
#include "app/shell/backend.h"
#include "platform/process.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

const char* const kRepairLine =
    "[Color tags] The source has invalid color tags - ignoring them so it can be converted.";

class ColourTagsRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    AppFolders folders = app_folders();
    folders.persistent_bin_dir = dir / "bin";
    set_app_folders(folders);
    fs::create_directories(folders.persistent_bin_dir);
    fs::copy_file(fs::path(VESK_TEST_SOURCE_DIR) / "tests/shell/colour_refusing_ffmpeg.py",
                  folders.persistent_bin_dir / "ffmpeg");
    ::chmod((folders.persistent_bin_dir / "ffmpeg").c_str(), 0755);
    // Matrix 0 (GBR), primaries and transfer 3 (reserved) in the stream's own header.
    test::ffmpeg_generate(clip, {"-f", "lavfi", "-i", "testsrc2=s=320x240:d=2:r=10", "-pix_fmt", "yuv420p", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-bsf:v",
                                 "h264_metadata=matrix_coefficients=0:colour_primaries=3:transfer_characteristics=3"});
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
  }
  void TearDown() override {
    // The GIF's result card and the thumbnail ask the backend on threads of their own.
    if (window)
      wait_for_page(**window,
                    "document.getElementById('gif-result').hidden || "
                    "document.getElementById('gif-result-facts').textContent !== ''",
                    30s);
  }
  webview::WebWindow& open() {
    window = test::open_stand_in_page(backend, *server, "light");
    webview::WebWindow& w = **window;
    EXPECT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Ready'"));
    return w;
  }
  std::string text(webview::WebWindow& w, const std::string& id) {
    return w.evaluate_js("document.getElementById('" + id + "').textContent").get<std::string>();
  }

  test::TempDir dir;
  fs::path clip = dir / "camera.mp4";
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(ColourTagsRepairTest, TheStandInRefusesTheSourceWithoutTheRepair) {
  const std::string ffmpeg = (dir / "bin" / "ffmpeg").string();
  process::RunResult plain = process::run_capture({ffmpeg, "-v", "error", "-y", "-i", clip.string(), "-vframes", "1",
                                                   "-vf", "scale=80:-1", (dir / "a.jpg").string()},
                                                  60s);
  EXPECT_NE(plain.exit_code, 0);
  EXPECT_NE(plain.err.find("Unsupported input"), std::string::npos) << plain.err;
  process::RunResult fixed =
      process::run_capture({ffmpeg, "-v", "error", "-y", "-i", clip.string(), "-vframes", "1", "-vf",
                            "setparams=colorspace=unknown,scale=80:-1", (dir / "b.jpg").string()},
                           60s);
  EXPECT_EQ(fixed.exit_code, 0) << fixed.err;
}

TEST_F(ColourTagsRepairTest, GifThumbnailAndLocalFileCardSucceed) {
  webview::WebWindow& w = open();
  test::click(w, ".tabs button[data-tab=\"gif\"]");
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.tab === 'gif'"));
  fs::path gif = dir / "out" / "camera.gif";
  test::replace_text(w, "#gif-input", clip.string());
  test::replace_text(w, "#gif-output", gif.string());
  test::click(w, "#gif-start-btn");
  ASSERT_TRUE(wait_for_page(
      w, "['Done', 'Failed', 'Cancelled'].includes(document.getElementById('gif-state').textContent)", 180s));
  EXPECT_EQ(text(w, "gif-state"), "Done") << text(w, "gif-log");
  EXPECT_NE(text(w, "gif-log").find(kRepairLine), std::string::npos) << text(w, "gif-log");
  EXPECT_GT(fs::file_size(gif), 0u);
  test::save_screenshot(w, "colour_tags_gif.png");

  // The Media Info tab's thumbnail of the same source.
  test::click(w, ".tabs button[data-tab=\"mediainfo\"]");
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.tab === 'mediainfo'"));
  test::replace_text(w, "#media-path", clip.string());
  test::click(w, "#media-analyse");
  ASSERT_TRUE(wait_for_page(
      w, "!!(document.getElementById('media-thumb') && document.getElementById('media-thumb').dataset.state)", 120s))
      << text(w, "status") << " / " << text(w, "media-details");
  EXPECT_EQ(w.evaluate_js("document.getElementById('media-thumb').dataset.state"), "done");
  EXPECT_EQ(w.evaluate_js("document.getElementById('media-thumb').src.startsWith('data:image/jpeg;base64,')"), true);
  test::save_screenshot(w, "colour_tags_media_info.png");

  // The local file card's facts, as the page asks for them.
  w.evaluate_js("veskApi.get_local_file_info(" + Json(clip.string()).dump() + ").then(r => window.__card = r), true");
  ASSERT_TRUE(wait_for_page(w, "window.__card !== undefined", 120s));
  Json card = w.evaluate_js("window.__card");
  EXPECT_EQ(card.value("ok", false), true) << card.dump();
  EXPECT_TRUE(card.value("thumbnail", "").starts_with("data:image/jpeg;base64,")) << card.value("error", "");
  EXPECT_EQ(card.value("width", 0), 320);
}

}  // namespace
}  // namespace vesk
