// A link fetched, then made by ffmpeg with what the user chose in the format
// chooser, with real clicks in the main window, the real command object, the
// installed yt-dlp and ffmpeg, and a loopback site whose clip is VP9/Opus
// WebM with WebVTT subtitles: an edit-ready MP4 named after the link's title
// in a free name, and chosen subtitles kept in the file and written beside it.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell/backend.h"
#include "platform/process.h"
#include "tests/shell/download_page_fixture.h"
#include "tests/shell/page_input.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::click;
using test::press_key;
using test::replace_text;
using test::type_text;
using test::wait_for_page;

// yt-dlp names the one clip of a page "<page title> (1)".
constexpr const char* kClipTitle = "Lake: dawn? (1)";
constexpr const char* kClipFileStem = "Lake_ dawn_ (1)";

class ReencodePage : public test::DownloadPageTest {
 protected:
  ReencodePage() : DownloadPageTest({.video_site = true}) {}
  void SetUp() override {
    DownloadPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    open();
    ASSERT_FALSE(HasFailure()) << "the page did not start";
  }

  Json js(const std::string& script) { return page().evaluate_js(script); }
  void look_up(const std::string& link) { DownloadPageTest::look_up(page(), link, kClipTitle); }
  // A select of the chooser chosen with the keyboard, as a user types in it.
  void choose(const std::string& id, const std::string& typed, const std::string& value) {
    js("document.getElementById(" + Json(id).dump() + ").focus(), true");
    type_text(page(), typed);
    ASSERT_TRUE(
        wait_for_page(page(), "document.getElementById(" + Json(id).dump() + ").value === " + Json(value).dump()));
  }
  void start_and_wait() {
    js("window.__clickedAt = Date.now(), true");
    click(page(), "#start");
    ASSERT_TRUE(
        wait_for_page(page(),
                      "__events.some(e => e.name === 'onComplete' && e.at >= __clickedAt) && "
                      "['Done', 'Failed', 'Cancelled'].includes(document.getElementById('job-state').textContent)",
                      180s));
    EXPECT_EQ(text_of("#job-state"), "Done") << text_of("#log");
  }
  Json page_events(const std::string& name) {
    return js("__events.filter(e => e.name === " + Json(name).dump() + ").map(e => e.args)");
  }
  static std::string streams(const fs::path& file) {
    return process::run_capture({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=codec_type,codec_name:stream_tags=language", "-of", "csv=p=0", file.string()})
        .out;
  }
  std::vector<std::string> desktop_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(desktop())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// "Ready for video editors" on a VP9/Opus link: the chooser writes the
// fetch-then-encode command with the edit-safe marker; the backend copies
// nothing an editor cannot open (H.264/AAC come out), names the MP4 after
// the link's title beside a file that already has that name, removes the
// fetched source, and the bar runs once from 0 to 100.
TEST_F(ReencodePage, AnEditReadyCopyIsFetchedThenEncodedUnderTheLinksTitle) {
  site->add_webm_page("lake", "Lake: dawn?");
  const std::string taken = std::string(kClipFileStem) + ".mp4";
  test::write_file(desktop() / taken, "an earlier download");
  look_up(site->url("lake"));
  EXPECT_TRUE(js("document.getElementById('fmt-reencode-note').hidden"));

  click(page(), "#fmt-edit-safe");
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('command').value.includes('|URL_MEDIA_PIPELINE|')"));
  EXPECT_FALSE(js("document.getElementById('fmt-reencode-note').hidden"));
  std::string command = js("document.getElementById('command').value");
  EXPECT_NE(command.find(" -c:v copy -c:a copy \"" + (desktop() / "video.mp4").string() + "\" |EDIT_SAFE|"),
            std::string::npos)
      << command;
  EXPECT_EQ(command.rfind("|EDIT_SAFE|"), command.size() - std::string("|EDIT_SAFE|").size()) << command;
  EXPECT_FALSE(test::save_screenshot(page(), "download_edit_ready_choice.png").isNull());
  start_and_wait();

  const fs::path out = desktop() / (std::string(kClipFileStem) + " (2).mp4");
  EXPECT_EQ(desktop_files(), (std::vector<std::string>{out.filename().string(), taken})) << text_of("#log");
  EXPECT_EQ(streams(out), "h264,video,und\naac,audio,und\n");
  std::string log = text_of("#log");
  EXPECT_NE(log.find("[Media Pipeline] Phase 1: Downloading source..."), std::string::npos) << log;
  EXPECT_NE(log.find("[Media Pipeline] Phase 2: Encoding with your settings..."), std::string::npos) << log;
  Json done = page_events("onComplete");
  ASSERT_EQ(done.size(), 1u) << done;
  EXPECT_EQ(done[0][0], true);
  std::vector<double> p;
  for (const Json& e : page_events("onProgress")) p.push_back(e[0].get<double>());
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.back(), 100);
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]) << testing::PrintToString(p);
  EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](double v) { return v > 0 && v <= 40; })) << testing::PrintToString(p);
  EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](double v) { return v > 40 && v < 100; })) << testing::PrintToString(p);
}

// English ticked of a link's English and French subtitles, with "Also as
// .srt files", into MKV re-encoded as H.264: the English track is in the
// file and in a side file named like it. yt-dlp tags the embedded track
// "eng" where the chooser knows "en": the language maps the page writes
// still find it, through the job engine's fallback.
TEST_F(ReencodePage, ChosenSubtitlesComeInTheFileAndBesideIt) {
  site->add_webm_page("lake", "Lake: dawn?", {"en", "fr"});
  look_up(site->url("lake"));
  ASSERT_EQ(js("[...document.querySelectorAll('.fmt-sub')].map(c => c.value)"), (Json{"en", "fr"}));
  click(page(), ".fmt-sub[value='en']");
  click(page(), "#fmt-sub-files");
  choose("fmt-container", "MKV", "mkv");
  choose("fmt-encode", "H", "h264");
  std::string command = js("document.getElementById('command').value");
  const std::string stem = (desktop() / kClipFileStem).string();
  EXPECT_NE(command.find("--sub-langs \"en\" --embed-subs"), std::string::npos) << command;
  EXPECT_NE(command.find("-map \"0:s:m:language:en?\" -c:v libx264"), std::string::npos) << command;
  EXPECT_NE(command.find("\"" + stem + ".mkv\" -map \"0:s:m:language:en?\" -c:s srt \"" + stem + ".srt\""),
            std::string::npos)
      << command;
  EXPECT_FALSE(test::save_screenshot(page(), "download_subtitle_files_choice.png").isNull());
  start_and_wait();

  EXPECT_EQ(desktop_files(),
            (std::vector<std::string>{std::string(kClipFileStem) + ".mkv", std::string(kClipFileStem) + ".srt"}))
      << text_of("#log");
  EXPECT_EQ(streams(desktop() / (std::string(kClipFileStem) + ".mkv")), "h264,video\naac,audio\nwebvtt,subtitle,eng\n");
  EXPECT_NE(test::read_file(desktop() / (std::string(kClipFileStem) + ".srt")).find("Line in en"), std::string::npos);
}

}  // namespace
}  // namespace vesk
