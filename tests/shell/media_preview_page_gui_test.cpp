// The previews of the Media Info tab and of a post's pictures in the real
// page: a two-minute clip played by the page's <video> through the loopback
// video server and sought to its middle, a local image through the image
// viewer, the spectrum of a sound, and a post's picture fetched from a
// loopback image server.
#include <gtest/gtest.h>

#include "app/previews/image_viewer.h"
#include "app/previews/video_server.h"
#include "app/shell/backend.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

class MediaPreviewPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    backend.page_origin = server->origin();
    window = test::open_stand_in_page(backend, *server, "dark", "&tab=mediainfo");
    ASSERT_TRUE(wait_for_page(**window,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    backend.file_dialogs = &dialogs;
  }
  void TearDown() override { video_server_slot().stop(); }
  webview::WebWindow& w() { return **window; }
  void analyse(const fs::path& file) {
    dialogs.answer = file.string();  // what the user picks after Browse…
    test::click(w(), "#media-browse");
    ASSERT_TRUE(wait_for_page(w(), "document.getElementById('media-details').dataset.state === 'done'", 60s));
  }
  double number(const std::string& script) { return w().evaluate_js(script).get<double>(); }

  test::TempDir dir;
  test::FakeFileDialogs dialogs;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(MediaPreviewPageTest, AServedClipPlaysAndSeeksToItsMiddle) {
  fs::path clip = dir / "clip.webm";
  test::ffmpeg_generate(clip, {"-f",        "lavfi",   "-i",        "testsrc2=size=320x240:rate=10:duration=120",
                               "-f",        "lavfi",   "-i",        "sine=f=440:d=120",
                               "-c:v",      "libvpx",  "-deadline", "realtime",
                               "-cpu-used", "8",       "-b:v",      "200k",
                               "-c:a",      "libopus", "-b:a",      "32k",
                               "-threads",  "2"});  // a fifth of the CPU time libvpx's own threads take
  analyse(clip);
  ASSERT_TRUE(wait_for_page(w(), "!!document.getElementById('media-play-here')"));
  EXPECT_EQ(w().evaluate_js("document.getElementById('media-player')"), nullptr);  // made when asked for
  test::click(w(), "#media-play-here");
  const std::string player = "document.getElementById('media-player')";
  ASSERT_TRUE(wait_for_page(w(), player + ".readyState >= 2 && " + player + ".duration > 119", 30s))
      << w().evaluate_js(player + ".error && " + player + ".error.message").dump();
  EXPECT_TRUE(wait_for_page(w(), player + ".currentTime > 0.5", 30s));  // it plays
  // Held while the server was asked for, the button is free again once it answered.
  EXPECT_EQ(w().evaluate_js("document.getElementById('media-play-here').disabled"), false);
  // The user moves the play head to the middle: the page asks the server for
  // the bytes there.
  w().evaluate_js(player + ".currentTime = 60, true");
  ASSERT_TRUE(wait_for_page(w(), "!" + player + ".seeking && " + player + ".currentTime >= 60", 30s));
  ASSERT_TRUE(wait_for_page(w(), player + ".currentTime > 60.5 && " + player + ".readyState >= 3", 30s));
  double now = number(player + ".currentTime");
  EXPECT_GT(now, 60.0);
  EXPECT_LT(now, 75.0);
  std::string url = w().evaluate_js(player + ".currentSrc").get<std::string>();
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_NE(url.find("/video/"), std::string::npos) << url;
  test::save_screenshot(w(), "media_preview_video.png");
}

TEST_F(MediaPreviewPageTest, ImagesAndTheSpectrumShow) {
  fs::path picture = dir / "picture.png";
  test::ffmpeg_generate(picture, {"-f", "lavfi", "-i", "testsrc2=size=640x360:d=1", "-frames:v", "1"});
  analyse(picture);
  const std::string img = "document.getElementById('media-image')";
  ASSERT_TRUE(wait_for_page(w(), img + " && " + img + ".dataset.state === 'done'", 30s));
  EXPECT_EQ(number(img + ".naturalWidth"), 640);
  EXPECT_EQ(number(img + ".naturalHeight"), 360);
  const std::string note = "document.querySelector('.media-image-box .muted').textContent";
  EXPECT_EQ(w().evaluate_js(note), "");  // the page shows a PNG as it is
  test::save_screenshot(w(), "media_preview_image.png");

  // A TIFF, which the page cannot show, comes as a converted copy and says so.
  fs::path tiff = dir / "picture.tiff";
  test::ffmpeg_generate(tiff, {"-f", "lavfi", "-i", "testsrc2=size=320x200:d=1", "-frames:v", "1"});
  analyse(tiff);
  ASSERT_TRUE(wait_for_page(w(),
                            "document.getElementById('media-file-title')?.textContent === 'picture.tiff' && " + img +
                                " && " + img + ".dataset.state === 'done'",
                            30s));
  EXPECT_EQ(number(img + ".naturalWidth"), 320);
  EXPECT_EQ(w().evaluate_js(note), "Shown as a converted copy");

  fs::path tones = dir / "tones.wav";
  test::ffmpeg_generate(tones, {"-f", "lavfi", "-i", "sine=f=150:d=8", "-f", "lavfi", "-i", "sine=f=2500:d=8",
                                "-filter_complex", "amix=inputs=2:normalize=0"});
  analyse(tones);
  ASSERT_TRUE(wait_for_page(
      w(),
      "document.getElementById('media-spectrum') && document.getElementById('media-spectrum').dataset.state === "
      "'done'",
      60s));
  EXPECT_EQ(number("document.getElementById('media-spectrum').width"), 160);
  test::save_screenshot(w(), "media_preview_spectrum.png");
}

TEST_F(MediaPreviewPageTest, APostPictureFromALoopbackServer) {
  test::ffmpeg_generate(dir / "remote.png", {"-f", "lavfi", "-i", "testsrc=size=480x270:d=1", "-frames:v", "1"});
  test::LoopbackServer images;
  std::string bytes = test::read_file(dir / "remote.png");
  images.server().Get("/post/1.png", [&bytes](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "image/png");
  });
  images.start();
  image_viewer().set_fetch_policy_for_tests({.allow_loopback_for_tests = true});
  // The post card as the Download tab draws it for a post whose first
  // picture is on the loopback server.
  w().evaluate_js(
      "Promise.all([import(location.origin + '/core/page.js'),"
      "import(location.origin + '/sections/download/link_info.js')])"
      ".then(([page, m]) => { page.showTab('download');"
      "  m.renderGallery(document.getElementById('info'), {imageUrls: ['" +
      images.url("/post/1.png") + "'], imageCount: 1, caption: 'A post'}, ''); }), true");
  const std::string pic = "document.querySelector('#info img.post-picture')";
  ASSERT_TRUE(wait_for_page(w(), pic + " && " + pic + ".dataset.state === 'done'", 30s))
      << w().evaluate_js(pic + " && " + pic + ".title").dump();
  EXPECT_EQ(number(pic + ".naturalWidth"), 480);
  std::string src = w().evaluate_js(pic + ".src").get<std::string>();
  EXPECT_NE(src.find("/img/"), std::string::npos) << src;
  test::save_screenshot(w(), "media_preview_post_picture.png");
  // Another tab: the post's pictures are parked, to go some minutes later;
  // back on the Download tab they are held again, at the same address.
  test::click(w(), ".tabs button[data-tab='history']");
  EXPECT_TRUE(test::wait_until([] { return image_viewer().remote_parked_for_tests(); }));
  test::click(w(), ".tabs button[data-tab='download']");
  EXPECT_TRUE(test::wait_until([] { return !image_viewer().remote_parked_for_tests(); }));
  EXPECT_EQ(w().evaluate_js(pic + ".src"), src);
  image_viewer().release_remote("input change");
  image_viewer().set_fetch_policy_for_tests({});
}

}  // namespace
}  // namespace vesk
