// Files dropped on the Download tab with the real command object, ffprobe
// and ffmpeg: each file is probed for what it really is, its subtitles are
// offered (one file's own tracks, or the languages of several files'), and
// the ones the user ticks are kept as text tracks of the converted MP4.
#include <gtest/gtest.h>

#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "app/shell/window_shell.h"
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

struct Subtitle {
  std::string language, title;
  bool forced = false;
};

class DroppedFilesPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    window_shell_reset_for_tests();
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    window = test::open_stand_in_page(backend, *server, "light");
    ASSERT_TRUE(wait_for_page(w(),
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    connect_file_drop(w());
  }

  webview::WebWindow& w() { return **window; }
  Json js(const std::string& script) { return w().evaluate_js(script); }
  // A short Matroska film with one SubRip track per entry of `subtitles`.
  fs::path film(const std::string& name, const std::vector<Subtitle>& subtitles) {
    fs::path srt = dir / "line.srt";
    test::write_file(srt, "1\n00:00:00,000 --> 00:00:01,500\nHello\n");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=d=2:s=160x120:r=25",
                                     "-f", "lavfi", "-i", "sine=d=2"};
    for (size_t i = 0; i < subtitles.size(); ++i) args.insert(args.end(), {"-i", srt.string()});
    args.insert(args.end(), {"-map", "0", "-map", "1"});
    for (size_t i = 0; i < subtitles.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i + 2)});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt"});
    for (size_t i = 0; i < subtitles.size(); ++i) {
      std::string s = "-metadata:s:s:" + std::to_string(i);
      args.insert(args.end(), {s, "language=" + subtitles[i].language});
      if (!subtitles[i].title.empty()) args.insert(args.end(), {s, "title=" + subtitles[i].title});
      args.insert(args.end(), {"-disposition:s:" + std::to_string(i), subtitles[i].forced ? "forced" : "0"});
    }
    fs::path out = dir / "films" / name;
    test::ffmpeg_generate(out, args);
    return out;
  }
  // The subtitle streams of a file: "codec,language" per line.
  static std::string subtitle_streams(const fs::path& file) {
    return process::run_capture({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                                 "stream=codec_name:stream_tags=language", "-of", "csv=p=0", file.string()})
        .out;
  }
  std::vector<std::string> texts(const std::string& selector) {
    return js("[...document.querySelectorAll(" + Json(selector).dump() + ")].map(e => e.textContent.trim())")
        .get<std::vector<std::string>>();
  }
  void wait_queue_done(size_t items) {
    ASSERT_TRUE(wait_for_page(w(),
                              "document.querySelectorAll('.q-item').length === " + std::to_string(items) +
                                  " && [...document.querySelectorAll('.q-item')].every(i => "
                                  "['done', 'failed', 'cancelled'].includes(i.dataset.state))",
                              180s))
        << js("document.getElementById('log').textContent").get<std::string>();
    EXPECT_EQ(js("[...document.querySelectorAll('.q-item')].filter(i => i.dataset.state === 'done').length"),
              static_cast<int>(items))
        << js("document.getElementById('log').textContent").get<std::string>();
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

// One film: its tracks with their labels; the one ticked is the one the MP4 keeps.
TEST_F(DroppedFilesPage, OneFilesTrackTickedIsKeptInTheMp4) {
  fs::path source = film("Film.mkv", {{"eng", " SDH ", true}, {"fra", "", false}});
  test::drop_files(w(), {source});
  ASSERT_TRUE(wait_for_page(w(), "document.querySelectorAll('#local-files .lf-sub').length === 2", 60s))
      << js("document.getElementById('local-files').textContent").get<std::string>();
  EXPECT_EQ(texts("#local-files .lf-subs label"),
            (std::vector<std::string>{"English \u00b7 SDH \u00b7 Forced", "French"}));
  EXPECT_EQ(texts("#local-files .lf-kind"), (std::vector<std::string>{"video"}));

  test::click(w(), "#local-files .lf-subs label:nth-of-type(2) input");
  ASSERT_TRUE(wait_for_page(w(), "document.getElementById('command').value.includes('-map \"0:s:1\"')"));
  EXPECT_EQ(js("document.getElementById('command').value"),
            "ffmpeg -i \"" + source.string() + "\" -map 0:v? -map 0:a? -map \"0:s:1\" -c:v libx264 -c:a aac " +
                "-c:s mov_text \"" + (dir / "films" / "Film-converted.mp4").string() + "\"");
  EXPECT_FALSE(test::save_screenshot(w(), "download_dropped_film.png").isNull());
  test::click(w(), "#start");
  wait_queue_done(1);
  EXPECT_EQ(subtitle_streams(dir / "films" / "Film-converted.mp4"), "mov_text,fra\n");
}

// Several files: what each is, the languages their text tracks share, and one
// click that queues them all with the language ticked.
TEST_F(DroppedFilesPage, SeveralFilesOfferTheirLanguagesAndConvertTogether) {
  fs::path first = film("First.mkv", {{"eng", "", false}});
  fs::path second = film("Second.mkv", {{"eng", "", false}, {"jpn", "", false}});
  fs::path notes = dir / "films" / "notes.mkv";
  test::write_file(notes, "not a film");
  test::drop_files(w(), {first, notes, second});
  ASSERT_TRUE(wait_for_page(w(), "!!document.getElementById('local-convert-all')", 60s))
      << js("document.getElementById('local-files').textContent").get<std::string>();
  EXPECT_EQ(texts("#local-files .lf-kind"),
            (std::vector<std::string>{"video", "not a media file Vesk can read", "video"}));
  EXPECT_EQ(texts("#local-files .lf-subs label"), (std::vector<std::string>{"eng", "jpn"}));
  EXPECT_EQ(js("document.getElementById('local-convert-all').textContent"), "Convert all 2 files");

  test::click(w(), "#local-files .lf-subs label:nth-of-type(2) input");
  EXPECT_FALSE(test::save_screenshot(w(), "download_dropped_films.png").isNull());
  test::click(w(), "#local-convert-all");
  wait_queue_done(2);
  // The language map is the one the job engine resolves per file: a file
  // without the language keeps all its subtitles rather than none.
  EXPECT_EQ(js("[...document.querySelectorAll('.q-title')].map(e => e.title.includes('-map \"0:s:m:language:jpn?\"'))"),
            (Json{true, true}));
  EXPECT_EQ(subtitle_streams(dir / "films" / "Second-converted.mp4"), "mov_text,jpn\n");
  EXPECT_EQ(subtitle_streams(dir / "films" / "First-converted.mp4"), "mov_text,eng\n");
  EXPECT_FALSE(fs::exists(dir / "films" / "notes-converted.mp4"));
}

}  // namespace
}  // namespace vesk
