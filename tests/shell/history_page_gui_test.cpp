// The History tab with the real command object, yt-dlp, ffmpeg and gifsicle:
// a GIF, an image conversion and a frame export made in their tabs are each
// recorded with the media facts of what they made; a click on an entry's card
// shows those facts, or asks for them when the entry kept none; a failed job's
// card says its short reason with the tool's text behind "Details" and writes
// the diagnostic zip with the failure's details; the card shows its file's
// folder and says when the desktop refuses to open the file.
#include <gtest/gtest.h>

#include <set>

#include "app/core/folders.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "platform/process.h"
#include "tests/shell/download_page_fixture.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_opener.h"
#include "tests/support/loopback_server.h"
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
using test::wait_for_page;

class HistoryPageTest : public test::DownloadPageTest {
 protected:
  void SetUp() override {
    DownloadPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    test::make_test_clip(clip, 2.0, 320, 240);
    open();
    ASSERT_FALSE(HasFailure()) << "the page did not start";
  }
  void TearDown() override {
    // The result card of a GIF asks the backend for its facts on threads of its own.
    if (window)
      wait_for_page(w(),
                    "document.getElementById('gif-result').hidden || "
                    "document.getElementById('gif-result-facts').textContent !== ''",
                    30s);
  }
  webview::WebWindow& w() { return page(); }
  std::string text(const std::string& selector) {
    return w().evaluate_js("document.querySelector(" + Json(selector).dump() + ").textContent").get<std::string>();
  }
  void show_tab(const std::string& tab) {
    click(w(), ".tabs button[data-tab=\"" + tab + "\"]");
    ASSERT_TRUE(wait_for_page(w(), "document.documentElement.dataset.tab === '" + tab + "'"));
  }
  void make_gif(const fs::path& input, const fs::path& gif, const std::string& want) {
    show_tab("gif");
    replace_text(w(), "#gif-input", input.string());
    replace_text(w(), "#gif-output", gif.string());
    click(w(), "#gif-start-btn");
    ASSERT_TRUE(wait_for_page(
        w(), "['Done', 'Failed', 'Cancelled'].includes(document.getElementById('gif-state').textContent)", 180s));
    ASSERT_EQ(text("#gif-state"), want) << text("#gif-log");
  }
  void wait_image_job(const std::string& want) {
    ASSERT_TRUE(wait_for_page(
        w(), "/^(Done|Failed|Cancelled)/.test(document.getElementById('image-state').textContent)", 120s));
    ASSERT_EQ(text("#image-state"), want) << text("#image-log");
  }
  Json history(size_t count) {
    Json items;
    test::wait_until(
        [&] {
          items = dispatch_command(backend, "get_history", Json::array())["items"];
          return items.size() >= count;
        },
        60s);
    return items;
  }
  // The card (1-based, newest first) whose title is `title`, once the tab lists `count`.
  int card_of(const std::string& title, size_t count) {
    EXPECT_TRUE(wait_for_page(w(), "document.querySelectorAll('#history > li').length === " + std::to_string(count)));
    return w().evaluate_js("[...document.querySelectorAll('#history > li .title')].findIndex(t => t.textContent === " +
                           Json(title).dump() + ")")
               .get<int>() +
           1;
  }
  std::string card(int n) { return "#history > li:nth-child(" + std::to_string(n) + ")"; }
  // What the first card's actions last said, once it says something starting with one of `starts`.
  std::string card_note(const std::string& starts, std::chrono::seconds limit = 60s) {
    EXPECT_TRUE(wait_for_page(
        w(), "/^(" + starts + ")/.test(document.querySelector('" + card(1) + " .history-state').textContent)", limit))
        << text(card(1)) << " / " << text("#status");
    return text(card(1) + " .history-state");
  }
  // Writes the diagnostic zip from the first card; its path.
  fs::path diagnostic_zip_from_card() {
    // A list read again between the button's press and its release replaces the
    // card, and the click goes with the old one: press again until the card says
    // the zip is on its way.
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(w(), card(1) + " .history-diagnostic");
      if (wait_for_page(
              w(),
              "/^(Writing|Written|The zip)/.test(document.querySelector('" + card(1) + " .history-state').textContent)",
              10s))
        break;
    }
    std::string said = card_note("Written|The zip", 300s);
    EXPECT_TRUE(said.starts_with("Written: ")) << said;
    return said.starts_with("Written: ") ? fs::path(said.substr(std::string("Written: ").size())) : fs::path();
  }

  fs::path clip = dir / "in" / "holiday.mp4";
};

TEST_F(HistoryPageTest, GifImageAndFrameJobsAreRecordedWithTheirFacts) {
  fs::path gif = dir / "out" / "holiday.gif";
  make_gif(clip, gif, "Done");

  show_tab("image");
  fs::path picture = dir / "in" / "logo.png";
  test::ffmpeg_generate(picture, {"-f", "lavfi", "-i", "testsrc2=s=200x100:d=1", "-frames:v", "1"});
  replace_text(w(), "#image-inputs", picture.string());
  replace_text(w(), "#image-output-dir", (dir / "Converted").string());
  click(w(), "#image-convert");
  wait_image_job("Done: 1 image");
  replace_text(w(), "#image-video", clip.string());
  replace_text(w(), "#image-time", "1");
  click(w(), "#image-frame");
  wait_image_job("Done: 1 image");

  Json items = history(3);
  ASSERT_EQ(items.size(), 3u) << items.dump();
  std::set<std::string> types;
  for (const Json& item : items) {
    types.insert(item.value("type", ""));
    EXPECT_EQ(item["success"], true) << item.dump();
    EXPECT_TRUE(fs::exists(item.value("output", ""))) << item.dump();
    EXPECT_TRUE(item["command"].is_array() && !item["command"].empty()) << item.dump();
    ASSERT_TRUE(item.contains("detail")) << item.dump();
    EXPECT_EQ(item["detail"]["general"]["completeName"], item["output"]);
  }
  EXPECT_EQ(types, (std::set<std::string>{"gif", "image", "frame"}));
  EXPECT_EQ(items[2]["type"], "gif");
  EXPECT_EQ(items[2]["detail"]["general"]["container"], "gif");
  EXPECT_EQ(items[2]["detail"]["video"]["isAnimation"], true);

  show_tab("history");
  int n = card_of("holiday.gif", 3);
  ASSERT_GT(n, 0);
  // The card's size and length come from the facts kept with the entry.
  EXPECT_NE(text(card(n) + " .history-meta").find(" MiB · 2 s"), std::string::npos) << text(card(n));
  click(w(), card(n) + " .title");
  ASSERT_TRUE(wait_for_page(w(), "document.querySelector('" + card(n) + " .history-detail').dataset.state === 'done'"));
  std::string facts = text(card(n) + " .history-detail");
  EXPECT_NE(facts.find("Containergif"), std::string::npos) << facts;
  EXPECT_NE(facts.find("Animation"), std::string::npos) << facts;
  test::save_screenshot(w(), "history_detail_light.png");
}

// An entry written before its file's facts were kept: its card describes the file when asked.
TEST_F(HistoryPageTest, AnEntryWithoutFactsAsksForThemFromItsCard) {
  Json entry{{"id", "1700000000000-1"},
             {"date", "2099-01-01T00:00:00.000Z"},
             {"type", "download"},
             {"origin", "app"},
             {"input", "https://example.com/v"},
             {"title", "holiday.mp4"},
             {"output", clip.string()},
             {"success", true},
             {"cancelled", false}};
  ASSERT_EQ(dispatch_command(backend, "add_to_history", Json::array({entry}))["ok"], true);
  show_tab("history");
  int n = card_of("holiday.mp4", 1);
  ASSERT_EQ(n, 1);
  click(w(), card(n) + " .history-details");
  ASSERT_TRUE(
      wait_for_page(w(), "document.querySelector('" + card(n) + " .history-detail').dataset.state === 'done'", 60s))
      << text(card(n) + " .history-detail");
  std::string facts = text(card(n) + " .history-detail");
  EXPECT_NE(facts.find("Picture320 × 240"), std::string::npos) << facts;
  EXPECT_NE(facts.find("Duration2 s"), std::string::npos) << facts;
}

TEST_F(HistoryPageTest, AFailedJobsCardWritesTheDiagnosticZip) {
  // The GIF cannot reach its place: a file stands where its folder would be.
  test::write_file(dir / "blocked", "a file, not a folder");
  make_gif(clip, dir / "blocked" / "holiday.gif", "Failed");
  Json items = history(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["type"], "gif");
  EXPECT_EQ(items[0]["success"], false);
  EXPECT_FALSE(items[0].value("error", "").empty()) << items[0].dump();

  show_tab("history");
  ASSERT_EQ(card_of("GIF of holiday.mp4", 1), 1);
  fs::path zip = diagnostic_zip_from_card();
  EXPECT_TRUE(fs::is_regular_file(zip)) << zip;
  EXPECT_TRUE(zip.filename().string().starts_with("Vesk diagnostic ")) << zip;
  test::save_screenshot(w(), "history_failed_diagnostic_light.png");
  std::error_code ec;
  fs::remove(zip, ec);
}

// A download that fails through the Download tab: its entry keeps the
// failure's kind, advice, tool runs and the tool's text, so the card reads as
// a sentence with the text behind "Details", and the diagnostic zip's failure
// record is filled in.
TEST_F(HistoryPageTest, AFailedDownloadsDetailsReachItsCardAndTheDiagnosticZip) {
  std::string link;
  {
    test::LoopbackServer gone;
    gone.start();
    link = gone.url("/clip.html");
  }
  const std::string sentence = "The site refused the connection: it may be down, or the link's address is wrong";
  show_tab("download");
  replace_text(w(), "#url", link);
  press_key(w(), Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w(), "!!document.querySelector('#info .error')", 90s));
  click(w(), "#start");
  ASSERT_TRUE(wait_for_page(w(), "document.querySelector('#queue .q-item').dataset.state === 'failed'", 180s))
      << text("#log");

  Json items = history(1);
  ASSERT_EQ(items.size(), 1u);
  const Json& entry = items[0];
  EXPECT_EQ(entry["error"], sentence) << entry.dump();
  EXPECT_EQ(entry["platform"], "127.0.0.1");
  ASSERT_TRUE(entry["errorDetail"].is_object()) << entry.dump();
  EXPECT_EQ(entry["errorDetail"]["code"], "connection_refused");
  EXPECT_FALSE(entry["errorDetail"].value("suggestion", "").empty());
  EXPECT_GE(entry["errorDetail"].value("attempts", 0), 1);
  EXPECT_NE(entry["errorDetail"].value("lastError", "").find("Connection refused"), std::string::npos);

  show_tab("history");
  ASSERT_EQ(card_of(entry.value("title", ""), 1), 1);
  std::string meta = text(card(1) + " .history-meta");
  EXPECT_NE(meta.find(sentence), std::string::npos) << meta;
  EXPECT_EQ(meta.find("caused by"), std::string::npos) << meta;
  click(w(), card(1) + " .failure-details summary");
  ASSERT_TRUE(wait_for_page(w(), "document.querySelector('" + card(1) + " .failure-details').open"));
  EXPECT_NE(text(card(1) + " .failure-details pre").find("Connection refused"), std::string::npos);
  // Reading the list again (Refresh, a new entry, the tab shown again) keeps the fold open.
  w().evaluate_js("document.querySelector('" + card(1) + "').dataset.before = 'refresh', true");
  click(w(), "#history-refresh");
  ASSERT_TRUE(wait_for_page(w(), "document.querySelectorAll('#history > li:not([data-before])').length === 1"));
  EXPECT_TRUE(w().evaluate_js("document.querySelector('" + card(1) + " .failure-details').open").get<bool>());

  fs::path zip = diagnostic_zip_from_card();
  ASSERT_TRUE(fs::is_regular_file(zip)) << zip;
  Json failures =
      Json::parse(process::run_capture({"unzip", "-p", zip.string(), "recent_failures.json"}).out, nullptr, false);
  ASSERT_TRUE(failures.is_array() && failures.size() == 1) << failures.dump();
  const Json& failed = failures[0];
  EXPECT_EQ(failed["code"], "connection_refused") << failed.dump();
  EXPECT_EQ(failed["suggestion"], entry["errorDetail"]["suggestion"]);
  EXPECT_EQ(failed["attempts"], entry["errorDetail"]["attempts"]);
  EXPECT_NE(failed.value("raw_error", "").find("Connection refused"), std::string::npos) << failed.dump();
  EXPECT_EQ(failed["platform"], "127.0.0.1");
  EXPECT_EQ(failed["message"], sentence);
  test::save_screenshot(w(), "history_failure_details_light.png");
  std::error_code ec;
  fs::remove(zip, ec);
}

// "Show in folder" hands the file's folder to the desktop; an "Open" that the
// desktop refuses says so on the card.
TEST_F(HistoryPageTest, TheCardShowsTheFolderAndSaysWhenTheDesktopRefusesToOpen) {
  Json entry{{"id", "1700000000000-1"},
             {"date", "2099-01-01T00:00:00.000Z"},
             {"type", "download"},
             {"origin", "app"},
             {"input", "https://example.com/v"},
             {"title", "holiday.mp4"},
             {"output", clip.string()},
             {"success", true},
             {"cancelled", false}};
  ASSERT_EQ(dispatch_command(backend, "add_to_history", Json::array({entry}))["ok"], true);
  show_tab("history");
  ASSERT_EQ(card_of("holiday.mp4", 1), 1);
  fs::path record = dir / "opened.txt";
  {
    test::StandInOpener opener(record);
    click(w(), card(1) + " .history-folder");
    EXPECT_EQ(card_note("Shown|Could not"), "Shown in the file manager");
  }
  EXPECT_EQ(test::read_file(record), clip.parent_path().string());
  {
    test::StandInOpener refusing(record, 4);
    click(w(), card(1) + " .history-open-file");
    EXPECT_EQ(card_note("Asked|Could not"),
              "Could not open it: The desktop refused (the opening failed; xdg-open ended with status 4)");
  }
  EXPECT_EQ(test::read_file(record), clip.string());
  test::save_screenshot(w(), "history_open_refused_light.png");
}

// A history of thousands of entries (a file from another version, a restored
// folder) opens whole and in order, and a card's note lands on its own card
// and stays there when the list is read again.
TEST_F(HistoryPageTest, ALargeHistoryOpensWithEachNoteOnItsOwnCard) {
  constexpr int kEntries = 3000;
  Json items = Json::array();
  for (int i = 0; i < kEntries; ++i)
    items.push_back(Json{{"id", std::to_string(1700000000000 - i) + "-1"},
                         {"date", "2099-01-01T00:00:00.000Z"},
                         {"type", "download"},
                         {"origin", "app"},
                         {"input", "https://example.com/v" + std::to_string(i)},
                         {"title", "clip " + std::to_string(i)},
                         {"output", clip.string()},
                         {"success", i % 3 != 0},
                         {"cancelled", false}});
  items[7]["date"] = "not a date";  // read as text, as any entry of an old file may be
  test::write_file(backend.get_history_file_path(), items.dump());
  show_tab("history");
  // The bound is far above a linear list's few seconds on a loaded machine.
  ASSERT_TRUE(
      wait_for_page(w(), "document.querySelectorAll('#history > li').length === " + std::to_string(kEntries), 90s));
  const int middle = kEntries / 2;
  EXPECT_EQ(text(card(1) + " .title"), "clip 0");
  EXPECT_EQ(text(card(middle + 1) + " .title"), "clip " + std::to_string(middle));
  EXPECT_EQ(text(card(kEntries) + " .title"), "clip " + std::to_string(kEntries - 1));
  EXPECT_TRUE(text(card(8) + " .history-meta").starts_with("Invalid Date · ")) << text(card(8));

  fs::path record = dir / "opened.txt";
  test::StandInOpener opener(record);
  const std::string shown = card(middle + 1) + " .history-state";
  click(w(), card(middle + 1) + " .history-folder");
  ASSERT_TRUE(wait_for_page(w(), "document.querySelector('" + shown + "').textContent !== ''", 60s));
  EXPECT_EQ(text(shown), "Shown in the file manager");
  const std::string notes_shown = "[...document.querySelectorAll('#history .history-state')].filter(s => !s.hidden)";
  EXPECT_EQ(w().evaluate_js(notes_shown + ".length").get<int>(), 1);

  w().evaluate_js("document.querySelector('" + card(1) + "').dataset.before = 'refresh', true");
  click(w(), "#history-refresh");
  ASSERT_TRUE(wait_for_page(
      w(), "document.querySelectorAll('#history > li:not([data-before])').length === " + std::to_string(kEntries),
      90s));
  EXPECT_EQ(text(shown), "Shown in the file manager");
  EXPECT_EQ(w().evaluate_js(notes_shown + ".map(s => s.closest('li').dataset.id)"), Json::array({items[middle]["id"]}));
}

}  // namespace
}  // namespace vesk
