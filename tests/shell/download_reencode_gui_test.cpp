// A link fetched, then made by ffmpeg with what the user chose in the format
// chooser, with real clicks in the main window, the real command object, the
// installed yt-dlp and ffmpeg, and a loopback site whose clip is VP9/Opus
// WebM with WebVTT subtitles: an edit-ready MP4 named after the link's title
// in a free name, and chosen subtitles kept in the file and written beside it.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "platform/process.h"
#include "tests/shell/download_page_fixture.h"
#include "tests/shell/page_input.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/small_tmpfs.h"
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

// The one clip of a page keeps the page's title (yt-dlp's generic
// extractor would number it "(1)", as if it were the first of several).
constexpr const char* kClipTitle = "Lake: dawn?";
constexpr const char* kClipFileStem = "Lake_ dawn_";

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
  Json history_items() { return dispatch_command(backend, "get_history", Json::array())["items"]; }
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

// A page that serves one MP4 (nothing to merge) with English and French
// subtitles, every choice that needs the second step at once: both
// languages, "Also as .srt files", H.264 and "Ready for video editors". The
// job ends Done with both tracks in the MP4 and one .srt per language; its
// row and history entries name those files, which exist, with their facts.
// Then the same choice into a download folder too small for it fails with a
// sentence and leaves that folder as it was; and "As MP4" on a page that
// sends an MKV gives an MP4.
TEST_F(ReencodePage, SubtitlesOfAOneFileMp4ComeThroughEveryChoiceAndAFailureLeavesNothing) {
  site->add_mp4_page("pier", "Pier at noon", {"en", "fr"});
  DownloadPageTest::look_up(page(), site->url("pier"), "Pier at noon");
  ASSERT_EQ(js("[...document.querySelectorAll('.fmt-sub')].map(c => c.value)"), (Json{"en", "fr"}));
  click(page(), ".fmt-sub[value='en']");
  click(page(), ".fmt-sub[value='fr']");
  click(page(), "#fmt-sub-files");
  choose("fmt-encode", "H", "h264");
  click(page(), "#fmt-edit-safe");
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('command').value.includes('|EDIT_SAFE|')"));
  start_and_wait();

  const std::string stem = "Pier at noon";
  const std::vector<std::string> made = {stem + ".eng.srt", stem + ".fra.srt", stem + ".mp4"};
  EXPECT_EQ(desktop_files(), made) << text_of("#log");
  EXPECT_EQ(streams(desktop() / (stem + ".mp4")),
            "h264,video,und\naac,audio,und\nmov_text,subtitle,eng\nmov_text,subtitle,fra\n");
  EXPECT_NE(test::read_file(desktop() / (stem + ".eng.srt")).find("Line in en"), std::string::npos);
  EXPECT_NE(test::read_file(desktop() / (stem + ".fra.srt")).find("Line in fr"), std::string::npos);
  Json shown = js("[...document.querySelectorAll('#queue .q-item .output span')].map(s => s.textContent).sort()");
  EXPECT_EQ(shown,
            (Json{(desktop() / made[0]).string(), (desktop() / made[1]).string(), (desktop() / made[2]).string()}));
  ASSERT_TRUE(test::wait_until([&] { return history_items().size() == 3; })) << history_items();
  for (const Json& entry : history_items()) {
    std::string output = entry.value("output", "");
    EXPECT_TRUE(fs::exists(output)) << entry;
    EXPECT_EQ(entry.value("success", false), true) << entry;
    ASSERT_TRUE(entry.contains("detail")) << entry;
    EXPECT_EQ(entry["detail"]["general"]["size"], static_cast<double>(fs::file_size(output))) << entry;
  }
  page().evaluate_js("document.getElementById('queue').scrollIntoView({block: 'center'}), true");
  EXPECT_FALSE(test::save_screenshot(page(), "download_subtitled_mp4_done.png").isNull());

  {
    // The same choice once more into a download folder with no room for the
    // fetched file: a sentence, and the folder as it was.
    test::SmallTmpfs full(desktop(), 256 * 1024);
    if (!full.mounted()) GTEST_SKIP() << full.reason();
    test::write_file(desktop() / "there before.txt", "kept");
    // The same link again: its card goes first, so the new one is the one read.
    click(page(), "#url");
    press_key(page(), Qt::Key_A, Qt::ControlModifier);
    press_key(page(), Qt::Key_Backspace);
    ASSERT_TRUE(wait_for_page(page(), "document.getElementById('info').hidden"));
    DownloadPageTest::look_up(page(), site->url("pier"), "Pier at noon");
    click(page(), ".fmt-sub[value='en']");
    click(page(), ".fmt-sub[value='fr']");
    click(page(), "#fmt-sub-files");
    choose("fmt-encode", "H", "h264");
    js("window.__clickedAt = Date.now(), true");
    click(page(), "#start");
    ASSERT_TRUE(wait_for_page(page(),
                              "__events.some(e => e.name === 'onComplete' && e.at >= __clickedAt) && "
                              "['Done', 'Failed'].includes(document.getElementById('job-state').textContent)",
                              180s));
    EXPECT_EQ(text_of("#job-state"), "Failed");
    EXPECT_EQ(desktop_files(), std::vector<std::string>{"there before.txt"}) << text_of("#log");
    EXPECT_EQ(text_of("#queue .q-item:last-child .q-reason"), "The disk is full: free some space and try again")
        << text_of("#log");
    page().evaluate_js("document.getElementById('queue').scrollIntoView({block: 'center'}), true");
    EXPECT_FALSE(test::save_screenshot(page(), "download_subtitled_mp4_failed.png").isNull());
  }
  EXPECT_EQ(desktop_files(), made);

  // "As MP4" (the chooser's first container) on a page that sends one MKV: an MP4 comes.
  site->add_mkv_page("reel", "Reel");
  DownloadPageTest::look_up(page(), site->url("reel"), "Reel");
  ASSERT_EQ(js("document.getElementById('fmt-container').value"), "mp4");
  start_and_wait();
  EXPECT_TRUE(fs::exists(desktop() / "Reel.mp4")) << text_of("#log");
  EXPECT_FALSE(fs::exists(desktop() / "Reel.mkv"));
  EXPECT_EQ(process::run_capture({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                                  "default=nw=1:nk=1", (desktop() / "Reel.mp4").string()})
                .out,
            "mov,mp4,m4a,3gp,3g2,mj2\n");
}

}  // namespace
}  // namespace vesk
