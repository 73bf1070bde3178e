// The Media Info tab as a new user meets it, in the main window on the
// stand-in page with the real command object and ffprobe: Browse… opens the
// real file dialog (found and answered here), the file's folder fills the
// list, each sample shows its sections and thumbnail, and bad inputs show a
// clear error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <algorithm>
#include <iostream>
#include <set>
#include <thread>

#include "app/shell/backend.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/declared_pictures.h"
#include "tests/support/media.h"
#include "tests/support/media_info_samples.h"
#include "tests/support/processes.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tagged_photos.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::on_gui;
using test::wait_for_page;
using test::wait_until;

class MediaInfoPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new test::TempDir();
    samples_ = new test::MediaInfoSamples(test::make_media_info_samples(media_->path() / "Media"));
    fs::remove_all(media_->path() / "Media" / "sources");
  }
  static void TearDownTestSuite() {
    delete samples_;
    delete media_;
  }
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    window = test::open_stand_in_page(backend, *server, "light", "&tab=mediainfo");
    ASSERT_TRUE(wait_for_page(**window,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
  }
  webview::WebWindow& w() { return **window; }
  static std::string js_text(const std::string& text) { return Json(text).dump(); }

  // Clicks Browse…, picks `file` in the real dialog and waits for the record
  // (and, when `thumbnail`, its picture) to be on the page.
  void browse_to(const fs::path& file, bool thumbnail = true) {
    w().evaluate_js("document.getElementById('media-browse').click(), true");
    ASSERT_TRUE(wait_until([&] {
      return on_gui([&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return false;
        EXPECT_TRUE(dialog->nameFilters().value(0).startsWith("Media files (*.3gp *.aac *.ac3 "))
            << dialog->nameFilters().value(0).toStdString();
        EXPECT_FALSE(dialog->nameFilters().join(' ').contains("*.srt"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // Typed into the name field, as a user would.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name || !dialog->isVisible()) return false;
        name->setText(QString::fromStdString(file.string()));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
      });
    }));
    ASSERT_TRUE(wait_for_page(w(),
                              "document.getElementById('media-path').value === " + js_text(file.string()) +
                                  " && document.getElementById('media-details').dataset.state === 'done'",
                              60s))
        << w().evaluate_js("document.getElementById('media-details').textContent").dump();
    if (thumbnail) {
      EXPECT_TRUE(wait_for_page(w(), "document.getElementById('media-thumb').dataset.state === 'done'", 60s))
          << file << " " << w().evaluate_js("document.getElementById('media-thumb').dataset.state").dump();
    }
  }
  int count(const std::string& selector) {
    return w().evaluate_js("document.querySelectorAll(" + js_text(selector) + ").length").get<int>();
  }
  // The value of the table row labelled `label` in the first section of `kind`.
  std::string cell(const std::string& kind, const std::string& label) {
    Json v =
        w().evaluate_js("(() => { for (const tr of document.querySelectorAll('[data-section=" + kind +
                        "] tr')) { const th = tr.querySelector('th'); if (th && th.textContent === " + js_text(label) +
                        ") return tr.querySelector('td').textContent; } return ''; })()");
    return v.get<std::string>();
  }
  // Types `file` into the path field, clicks Analyse and waits for its record.
  void analyse(const fs::path& file) {
    test::replace_text(w(), "#media-path", file.string());
    test::click(w(), "#media-analyse");
    ASSERT_TRUE(wait_for_page(w(),
                              "document.getElementById('media-details').dataset.state === 'done' && "
                              "document.getElementById('media-file-title').textContent === " +
                                  js_text(file.filename().string()),
                              60s));
  }
  // Saves the tab, scrolled to the first section of `kind` when given.
  void shoot(const std::string& name, const std::string& kind = "") {
    if (!kind.empty()) {
      w().evaluate_js("document.querySelector('[data-section=" + kind + "]').scrollIntoView(), true");
    }
    EXPECT_FALSE(test::save_screenshot(w(), name).isNull());
  }

  static test::TempDir* media_;
  static test::MediaInfoSamples* samples_;
  test::TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};
test::TempDir* MediaInfoPageTest::media_ = nullptr;
test::MediaInfoSamples* MediaInfoPageTest::samples_ = nullptr;

TEST_F(MediaInfoPageTest, BrowseToEachSampleAndReadItsSections) {
  browse_to(samples_->mkv);
  EXPECT_EQ(w().evaluate_js("document.getElementById('media-file-title').textContent"), "film.mkv");
  EXPECT_EQ(count("#media-files .media-file"), 6);
  EXPECT_EQ(w().evaluate_js("document.querySelector('#media-files .selected .media-file-name').textContent"),
            "film.mkv");
  EXPECT_EQ(count("[data-section=general]"), 1);
  EXPECT_EQ(count("[data-section=video]"), 1);
  EXPECT_EQ(count("[data-section=audio]"), 1);
  EXPECT_EQ(count("[data-section=subtitle]"), 2);
  EXPECT_EQ(count("[data-section=chapters] tr"), 4);
  EXPECT_EQ(cell("video", "Resolution"), "320 × 240");
  EXPECT_EQ(cell("audio", "Channels"), "6 · 5.1");
  EXPECT_EQ(cell("general", "Chapter count"), "3");
  shoot("mediainfo_film_mkv.png");
  shoot("mediainfo_film_mkv_streams.png", "subtitle");

  browse_to(samples_->hdr10);
  // The mark moved to the file shown, and only it carries one.
  EXPECT_EQ(w().evaluate_js("[...document.querySelectorAll('#media-files .selected .media-file-name')]"
                            ".map(n => n.textContent)"),
            Json::array({samples_->hdr10.filename().string()}));
  EXPECT_EQ(cell("video", "HDR"), "HDR10");
  EXPECT_EQ(cell("video", "Mastering display primaries"), "Display P3");
  shoot("mediainfo_hdr10.png", "video");

  browse_to(samples_->photo);
  EXPECT_EQ(count("[data-section=image]"), 1);
  EXPECT_EQ(cell("image", "Camera"), "Canon EOS R5");
  EXPECT_EQ(cell("image", "Color profile"), "Vesk Test RGB");
  EXPECT_TRUE(cell("image", "GPS location").starts_with("48.85837° N, 2.29448° E"));
  shoot("mediainfo_photo.png", "image");

  browse_to(samples_->webp, false);  // Debian's ffmpeg 5.1 decodes no animated WebP frame
  EXPECT_EQ(cell("image", "Frames"), "24");
  EXPECT_EQ(cell("image", "Frame rate"), "25 fps");
  shoot("mediainfo_webp.png", "image");

  browse_to(samples_->gif);
  EXPECT_EQ(cell("image", "Frames"), "10");
  EXPECT_EQ(cell("image", "Loop"), "Infinite");
  shoot("mediainfo_gif.png");

  browse_to(samples_->flac);
  EXPECT_EQ(count("[data-section=audio]"), 1);
  EXPECT_EQ(w().evaluate_js("document.querySelector('[data-section=video] h3').textContent"), "Cover art");
  EXPECT_EQ(cell("audio", "Compression"), "Lossless");
  EXPECT_EQ(cell("general", "Title"), "Sample song");
  shoot("mediainfo_flac.png", "audio");

  // A click in the folder list analyses that file.
  w().evaluate_js("document.querySelector('#media-files [data-path$=\"anim.gif\"]').click(), true");
  EXPECT_TRUE(wait_for_page(w(),
                            "document.getElementById('media-file-title') && "
                            "document.getElementById('media-file-title').textContent === 'anim.gif'"));
}

TEST_F(MediaInfoPageTest, BadInputsShowAClearError) {
  test::TempDir bad;
  test::write_file(bad / "empty.mp4", "");
  std::string clip = test::read_file(samples_->hdr10);
  test::write_file(bad / "truncated.mp4", clip.substr(0, clip.size() / 4));
  test::write_file(bad / "-rf.mp4", "not a video");
  test::write_file(bad / "notes.mkv", "Liste de liens\nhttps://example.com/caf\xc3\xa9\n");
  ASSERT_EQ(::mkfifo((bad / "pipe.mkv").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> cases{
      {(bad / "missing.mkv").string(), "File not found"},
      {bad.path().string(), "File not found"},
      {(bad / "pipe.mkv").string(), "File not found"},
      {(bad / "empty.mp4").string(), "File is corrupt or incomplete"},
      {(bad / "truncated.mp4").string(), "File is corrupt or incomplete"},
      {(bad / "-rf.mp4").string(), "This is not a media file"},
      {(bad / "notes.mkv").string(), "This is not a media file"},
  };
  for (const auto& [path, error] : cases) {
    test::replace_text(w(), "#media-path", path);
    test::click(w(), "#media-analyse");
    ASSERT_TRUE(wait_for_page(w(),
                              "document.getElementById('media-details').dataset.state === 'failed' && "
                              "document.getElementById('media-path').value === " +
                                  js_text(path)))
        << path;
    EXPECT_EQ(w().evaluate_js("document.getElementById('media-error').textContent"), error) << path;
    EXPECT_EQ(w().evaluate_js("document.getElementById('status').textContent"), "Analysis failed: " + error);
  }
  shoot("mediainfo_error.png");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(bad.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"-rf.mp4", "empty.mp4", "notes.mkv", "pipe.mkv", "truncated.mp4"}));
}

// An MP4 and a PNG read as they are: the container's code is its brand, not
// the list of demuxers; the brands one by one; no zero vendor; a picture's
// format named once; and the preview player carries its controls.
TEST_F(MediaInfoPageTest, AnMp4AndAPngReadAsTheyAre) {
  fs::path clip = dir / "clip.mp4", picture = dir / "picture.png";
  test::ffmpeg_generate(clip, {"-f", "lavfi", "-i", "testsrc=d=2:s=160x120:r=10", "-f", "lavfi", "-i", "sine=d=2",
                               "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
  test::ffmpeg_generate(picture, {"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-frames:v", "1"});
  analyse(clip);
  EXPECT_EQ(cell("general", "Codec ID"), "isom");
  EXPECT_EQ(cell("general", "Compatible brands"), "isom, iso2, avc1, mp41");
  EXPECT_EQ(cell("video", "Vendor ID"), "");
  EXPECT_EQ(cell("audio", "Vendor ID"), "");
  EXPECT_EQ(cell("video", "Codec ID"), "avc1");
  shoot("mediainfo_mp4_general.png", "general");
  ASSERT_TRUE(wait_for_page(w(), "!!document.getElementById('media-play-here')"));
  // The player is made when it is asked for, once however often.
  EXPECT_EQ(count("#media-player"), 0);
  test::click(w(), "#media-play-here");
  ASSERT_TRUE(wait_for_page(w(), "!document.getElementById('media-player').hidden"));
  EXPECT_EQ(w().evaluate_js("document.getElementById('media-player').controls"), true);
  ASSERT_TRUE(wait_for_page(w(), "!document.getElementById('media-play-here').disabled"));
  w().evaluate_js(
      "window.__served = 0; const serve = veskApi.start_video_server; veskApi.start_video_server = function () "
      "{ return serve.apply(this, arguments).then((r) => { window.__served += 1; return r; }); }; true");
  test::click(w(), "#media-play-here");
  ASSERT_TRUE(wait_for_page(w(), "window.__served === 1"));
  EXPECT_EQ(count("#media-player"), 1);
  shoot("mediainfo_mp4_preview.png", "preview");

  analyse(picture);
  EXPECT_EQ(w().evaluate_js("[...document.querySelectorAll('.media-chips .chip')].filter(c => c.textContent === "
                            "'PNG').length"),
            1);
  shoot("mediainfo_png_summary.png");
}

// A minute of one still grey picture in VP8: the file's rate is a few
// hundred bits a second, shown as such (not "0 kb/s"), and VP8's profile,
// which has no name, is shown as a numbered one.
TEST_F(MediaInfoPageTest, ASparseVp8FileShowsItsRateInBitsAndItsNumberedProfile) {
  fs::path clip = dir / "still.webm";
  test::ffmpeg_generate(clip, {"-f", "lavfi", "-i", "color=c=gray:s=32x32:r=1:d=60", "-c:v", "libvpx", "-b:v", "1k"});
  analyse(clip);
  double bits_per_second = static_cast<double>(fs::file_size(clip)) * 8 / 60;
  ASSERT_LT(bits_per_second, 500);
  std::string rate = cell("general", "Overall bit rate");
  EXPECT_TRUE(rate.ends_with(" b/s")) << rate;
  EXPECT_NEAR(std::stod(rate), bits_per_second, 2) << rate;
  EXPECT_EQ(cell("video", "Codec"), "VP8 · Profile 0");
  EXPECT_EQ(w().evaluate_js("document.getElementById('media-details').textContent.includes('0 kb/s')"), false);
  shoot("mediainfo_sparse_vp8.png", "general");
}

// A folder stepped through quickly, each file clicked as soon as the record
// before it is on the page: every record reaches the page, in the list's
// order and each under its own file, each file read once; only the record
// left on screen makes a thumbnail or a preview, and the window is not laid
// out again; a record read ahead serves once, so a file changed since and
// chosen again shows what it holds now.
TEST_F(MediaInfoPageTest, AFolderSteppedThroughShowsEachRecordInTurn) {
  fs::path folder = dir / "Walk";
  fs::create_directories(folder);
  const std::vector<fs::path> sources{samples_->mkv, samples_->photo, samples_->flac,
                                      samples_->gif, samples_->webp,  samples_->hdr10};
  for (int copy = 0; copy < 2; ++copy)
    for (size_t i = 0; i < sources.size(); ++i)
      fs::copy_file(sources[i],
                    folder / (std::to_string(copy) + std::to_string(i) + "-" + sources[i].filename().string()));
  test::replace_text(w(), "#media-path", (folder / ("00-" + samples_->mkv.filename().string())).string());
  test::click(w(), "#media-analyse");
  ASSERT_TRUE(wait_for_page(w(),
                            "document.querySelectorAll('#media-files .media-file').length === 12 && "
                            "document.getElementById('media-thumb')?.dataset.state === 'done'",
                            60s));
  w().evaluate_js(R"JS(
    window.__calls = {};
    window.__read = [];
    window.__shown = [];
    for (const name of Object.keys(veskApi)) {
      const f = veskApi[name];
      if (typeof f !== "function") continue;
      veskApi[name] = function () {
        window.__calls[name] = (window.__calls[name] || 0) + 1;
        if (name === "get_media_details") window.__read.push(arguments[0]);
        return f.apply(this, arguments);
      };
    }
    const items = [...document.querySelectorAll("#media-files .media-file")];
    const box = document.getElementById("media-details");
    let i = 0, expected = null;
    const next = () => {
      if (i === items.length) return observer.disconnect();
      expected = items[i++].dataset.path;
      items[i - 1].click();
    };
    const observer = new MutationObserver(() => {
      if (expected === null || box.dataset.state === "busy") return;
      window.__shown.push([expected, box.dataset.state, document.getElementById("media-file-title")?.textContent,
                           document.querySelector(".media-header-path")?.textContent]);
      expected = null;
      next();
    });
    observer.observe(box, { attributes: true, attributeFilter: ["data-state"] });
    next();
    true
  )JS");
  ASSERT_TRUE(wait_for_page(w(), "window.__shown.length === 12", 60s)) << w().evaluate_js("window.__shown").dump();
  Json shown = w().evaluate_js("window.__shown");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(shown.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(shown[i][0], (folder / names[i]).string());
    EXPECT_EQ(shown[i][1], "done");
    EXPECT_EQ(shown[i][2], names[i]);
    EXPECT_EQ(shown[i][3], (folder / names[i]).string());
  }
  ASSERT_TRUE(wait_for_page(w(), "document.getElementById('media-thumb')?.dataset.state === 'done'", 60s));
  Json calls = w().evaluate_js("window.__calls");
  Json read = w().evaluate_js("window.__read");
  EXPECT_EQ(std::set<std::string>(read.begin(), read.end()).size(), read.size()) << read.dump();
  EXPECT_EQ(calls.value("generate_thumbnail", 0), 1) << calls.dump();
  // The photos passed over asked for no picture, so none is released.
  EXPECT_EQ(calls.value("image_preview_url", 0) + calls.value("release_image_previews", 0), 0) << calls.dump();
  // The tab shown already: no new layout for the window with each file.
  EXPECT_EQ(calls.value("resize_window", 0), 0) << calls.dump();

  // The song, read ahead when the folder opened and shown since, replaced by
  // the photo and chosen again.
  fs::copy_file(samples_->photo, folder / names[2], fs::copy_options::overwrite_existing);
  test::click(w(), "#media-files .media-file:nth-child(3)");
  ASSERT_TRUE(wait_for_page(w(),
                            "document.getElementById('media-file-title')?.textContent === " + js_text(names[2]) +
                                " && document.getElementById('media-details').dataset.state === 'done'",
                            60s));
  EXPECT_EQ(count("[data-section=audio]"), 0);
  EXPECT_EQ(w().evaluate_js("document.querySelector('[data-section=general]').textContent.includes((" +
                            std::to_string(fs::file_size(samples_->photo)) + ").toLocaleString() + ' bytes')"),
            true);
}

// How far ahead records are read: a few for a file chosen on its own, twice
// as far with each step onto a record read ahead, up to a bound, and a few
// again after a jump to a file that was not read ahead.
TEST_F(MediaInfoPageTest, SteppingThroughAFolderReadsFurtherAheadAJumpReadsAFew) {
  fs::path folder = dir / "Deep";
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    names.push_back((i < 10 ? "0" : "") + std::to_string(i) + ".gif");
    fs::copy_file(samples_->gif, folder / names.back());
  }
  w().evaluate_js(R"JS(
    window.__read = [];
    const read = veskApi.get_media_details;
    veskApi.get_media_details = function (path) { window.__read.push(path); return read.apply(this, arguments); };
    true
  )JS");
  test::replace_text(w(), "#media-path", (folder / names[0]).string());
  test::click(w(), "#media-analyse");
  ASSERT_TRUE(wait_for_page(w(),
                            "document.querySelectorAll('#media-files .media-file').length === 60 && "
                            "document.getElementById('media-details').dataset.state === 'done'",
                            60s));
  // The furthest file of the list read so far, and how many reads there were.
  auto furthest = [&] {
    Json read = w().evaluate_js("window.__read");
    int most = -1;
    for (const auto& path : read) {
      auto at = std::find(names.begin(), names.end(), fs::path(path.get<std::string>()).filename().string());
      most = std::max(most, static_cast<int>(at - names.begin()));
    }
    return std::pair{most, static_cast<int>(read.size())};
  };
  auto choose = [&](int i) {
    test::click(w(), "#media-files .media-file:nth-child(" + std::to_string(i + 1) + ")");
    EXPECT_TRUE(wait_for_page(w(),
                              "document.getElementById('media-file-title')?.textContent === " + js_text(names[i]) +
                                  " && document.getElementById('media-details').dataset.state === 'done'",
                              60s));
    return furthest();
  };
  const std::vector<std::pair<int, std::pair<int, int>>> steps{
      {1, {5, 6}},     // chosen on its own: four ahead
      {2, {10, 11}},   // stepped onto one read ahead: eight
      {3, {19, 20}},   // sixteen
      {4, {36, 37}},   // thirty-two, the bound
      {5, {37, 38}},   // still thirty-two
      {45, {49, 43}},  // a jump past what was read: four again
      {46, {54, 48}},  // and eight with the next step
  };
  for (const auto& [chosen, expected] : steps) {
    SCOPED_TRACE("chose " + names[static_cast<size_t>(chosen)]);
    EXPECT_EQ(choose(chosen), expected) << w().evaluate_js("window.__read").dump();
  }
}

TEST_F(MediaInfoPageTest, CancelledDialogChangesNothing) {
  w().evaluate_js("document.getElementById('media-browse').click(), true");
  ASSERT_TRUE(wait_until([&] {
    return on_gui([&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return false;
      QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
      return true;
    });
  }));
  ASSERT_TRUE(wait_until([&] { return on_gui([] { return QApplication::activeModalWidget() == nullptr; }); }));
  EXPECT_EQ(w().evaluate_js("document.getElementById('media-path').value"), "");
  EXPECT_EQ(w().evaluate_js("document.getElementById('media-details').childElementCount"), 0);
}

TEST_F(MediaInfoPageTest, FileHandedOverByASecondStartShows) {
  w().evaluate_js("openMediaFile(" + js_text(samples_->gif.string()) + "), true");
  ASSERT_TRUE(wait_for_page(w(), "document.getElementById('media-details').dataset.state === 'done'", 60s));
  EXPECT_EQ(w().evaluate_js("document.getElementById('media-file-title').textContent"), "anim.gif");
  EXPECT_EQ(w().evaluate_js("document.querySelector('.tabs button[aria-selected=\"true\"]').textContent"),
            "Media Info");
}

// Files of a few megabytes declaring pictures of gigabytes, typed into the
// path box one after another as a user would: each shows its size and the
// sentence that says why no picture comes (a JPEG's preview, decoded at a
// reduced scale, still does), and the program with its page and every
// child stays within 300 MB of where it stood.
TEST_F(MediaInfoPageTest, DeclaredHugePicturesShowWhyThereIsNoPicture) {
  fs::path png = dir / "declared.png", jpeg = dir / "declared.jpg", webp = dir / "declared.webp";
  test::write_flat_png_rgba64(png, 16000, 16000);
  test::write_flat_jpeg(jpeg, 16000, 16000);
  test::write_flat_lossless_webp(webp, 16000, 16000);
  std::uint64_t idle = test::tree_resident_bytes();
  test::TreeMemoryPeak peak;
  for (const fs::path& file : {png, webp, jpeg}) {
    SCOPED_TRACE(file.filename().string());
    test::replace_text(w(), "#media-path", file.string());
    test::press_key(w(), Qt::Key_Return);
    ASSERT_TRUE(wait_for_page(
        w(),
        "document.getElementById('media-file-title')?.textContent === " + js_text(file.filename().string()) +
            " && document.getElementById('media-details').dataset.state === 'done'" +
            " && ['done', 'none'].includes(document.getElementById('media-thumb')?.dataset.state)" +
            " && ['done', 'failed'].includes(document.getElementById('media-image')?.dataset.state)",
        60s));
    EXPECT_EQ(cell("image", "Size"), "16000 × 16000 px");
    std::string note = w().evaluate_js("document.getElementById('media-image-note')?.textContent || ''");
    EXPECT_TRUE(note.starts_with("This picture is too large to decode: 16000 × 16000 pixels")) << note;
    bool jpeg_file = file == jpeg;
    EXPECT_EQ(w().evaluate_js("document.getElementById('media-image').dataset.state"), jpeg_file ? "done" : "failed");
    if (!jpeg_file) shoot("mediainfo_declared_" + file.extension().string().substr(1) + ".png", "image");
  }
  std::uint64_t top = peak.stop();
  std::cout << "process tree: idle " << (idle >> 20) << " MiB, peak " << (top >> 20) << " MiB\n";
  EXPECT_LT(top - std::min(top, idle), 300ULL * 1000 * 1000);
  shoot("mediainfo_declared_jpeg.png");
}

// A HEIC photo from a phone-like camera (made by heif-enc with EXIF):
// its Image section, camera rows and place, shown upright, with its
// thumbnail and its preview, both decoded through libheif.
TEST_F(MediaInfoPageTest, AHeicPhotoShowsItsPictureAndCameraFacts) {
  fs::path heic = test::make_tagged_photos(dir / "photos", {"heic"}).at("heic");
  test::replace_text(w(), "#media-path", heic.string());
  test::press_key(w(), Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w(),
                            "document.getElementById('media-details').dataset.state === 'done'"
                            " && document.getElementById('media-thumb')?.dataset.state === 'done'"
                            " && document.getElementById('media-image')?.dataset.state === 'done'",
                            60s))
      << w().evaluate_js("document.getElementById('media-details').textContent").dump();
  EXPECT_EQ(cell("image", "Format"), "HEIC");
  EXPECT_EQ(cell("image", "Size"), "240 × 320 px");
  EXPECT_EQ(cell("image", "Bit depth"), "8-bit");
  EXPECT_EQ(cell("image", "Camera"), test::kTaggedPhotoCamera);
  EXPECT_EQ(cell("image", "Exposure"), test::kTaggedPhotoExposure);
  EXPECT_EQ(cell("image", "GPS location"), test::kTaggedPhotoPlace);
  EXPECT_EQ(cell("image", "Orientation"), "90° clockwise");
  // Upright, as the section says: taller than wide.
  EXPECT_EQ(w().evaluate_js("(() => { const i = document.getElementById('media-image');"
                            " return i.naturalHeight > i.naturalWidth; })()"),
            true);
  EXPECT_EQ(w().evaluate_js("(() => { const i = document.getElementById('media-thumb');"
                            " return i.naturalHeight > i.naturalWidth; })()"),
            true);
  shoot("mediainfo_heic.png");
  shoot("mediainfo_heic_image.png", "image");
}

}  // namespace
}  // namespace vesk
