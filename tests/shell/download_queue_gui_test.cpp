// A new user on the Download section, with real clicks and typing in the
// main window, the real command object, the installed yt-dlp and a loopback
// video site: a link's formats offered and chosen, a queue whose items run
// one after another with their results and history entries, a playlist
// whose selected entries alone are fetched, short failure reasons, a link
// that reaches yt-dlp as typed, a download folder that cannot take files
// refused by Settings, and a full data folder that loses a history entry
// in plain view; the running item cancelled from its row without its
// unfinished file, Retry, batch items named once known, and a file that was
// already there.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <fstream>
#include <map>
#include <set>

#include "app/core/folders.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/desktop_integration.h"
#include "app/shell/main_window.h"
#include "platform/process.h"
#include "tests/shell/download_page_fixture.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/held_download.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_site.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::click;
using test::press_key;
using test::replace_text;
using test::type_text;
using test::wait_for_page;

class DownloadQueuePage : public test::DownloadPageTest {
 protected:
  DownloadQueuePage() : DownloadPageTest({.video_site = true}) {}

  static std::string js(const std::string& text) { return Json(text).dump(); }
  static Json queue_states(webview::WebWindow& w) {
    return w.evaluate_js("Array.from(document.querySelectorAll('#queue .q-item')).map(i => i.dataset.state)");
  }
  // Waits until every queued item has ended.
  static void wait_queue_ended(webview::WebWindow& w, size_t count) {
    ASSERT_TRUE(wait_for_page(w,
                              "(() => { const s = Array.from(document.querySelectorAll('#queue .q-item'))"
                              ".map(i => i.dataset.state); return s.length === " +
                                  std::to_string(count) +
                                  " && s.every(x => ['done', 'failed', 'cancelled'].includes(x)); })()",
                              180s))
        << queue_states(w) << "\n"
        << text_of(w, "#log");
  }
  // Opens "Several links at once" and types one link per line.
  static void write_batch_links(webview::WebWindow& w, const std::vector<std::string>& links) {
    if (!w.evaluate_js("document.getElementById('batch').open").get<bool>()) click(w, "#batch summary");
    click(w, "#batch-links");
    for (size_t i = 0; i < links.size(); ++i) {
      if (i) press_key(w, Qt::Key_Return);
      type_text(w, links[i]);
    }
    std::string all;
    for (const std::string& link : links) all += (all.empty() ? "" : "\n") + link;
    ASSERT_TRUE(wait_for_page(w, "document.getElementById('batch-links').value === " + js(all)));
  }
  static Json queue_texts(webview::WebWindow& w, const std::string& selector) {
    return w.evaluate_js(
        "Array.from(document.querySelectorAll('#queue .q-item')).map(i => "
        "(i.querySelector(" +
        js(selector) + ") || {}).textContent || '')");
  }
  Json history_items() { return dispatch_command(backend, "get_history", Json::array())["items"]; }
  // The history once it holds `count` entries (the page writes an item's
  // entries after showing its end).
  Json history_items(size_t count) {
    test::wait_until([&] { return history_items().size() >= count; });
    return history_items();
  }
};

// Paste a link, choose 720p MP4 among the offered formats, queue it and two
// more links: the three run one after another, each with its file and its
// history entry.
TEST_F(DownloadQueuePage, ChosenFormatAndThreeQueuedItemsRunInTurn) {
  site->add_page("first", "First clip");
  site->add_page("second", "Second clip");
  site->add_page("third", "Third clip");
  webview::WebWindow& w = open();
  look_up(w, site->url("first"), "First clip");

  // The offered qualities are the heights the link's formats have.
  EXPECT_EQ(w.evaluate_js("Array.from(document.querySelectorAll('#fmt-res option')).map(o => o.textContent)"),
            (Json{"Best", "720p"}));
  EXPECT_EQ(w.evaluate_js("document.getElementById('fmt-container').value"), "mp4");
  w.evaluate_js("document.getElementById('fmt-res').focus(), true");
  type_text(w, "720");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('fmt-res').value === '720'"));
  std::string command = w.evaluate_js("document.getElementById('command').value");
  EXPECT_EQ(command,
            "yt-dlp -f \"bv*[height<=?720][ext=mp4]+ba[ext=m4a]/b[height<=?720][ext=mp4]/bv*[height<=?720]+"
            "ba/b[height<=?720]\" --merge-output-format mp4 --remux-video mp4 -o \"" +
                (desktop() / "%(title)s.%(ext)s").string() + "\" \"" + site->url("first") + "\"");

  // The site answers slowly, so the later items are still waiting when added.
  site->set_delay(3000ms);
  click(w, "#start");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('job-state').textContent === 'Running'"));
  // While running: Pause, not Resume.
  EXPECT_EQ(w.evaluate_js("[document.getElementById('pause').disabled, document.getElementById('resume').disabled]"),
            (Json{false, true}));
  // Closing now asks first, in the page's own dialog; the user keeps it running.
  click(w, "#win-close");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('close-dialog').open"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('close-question').textContent"),
            "A download is running. Close Vesk and stop it?");
  click(w, "#close-keep");
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('close-dialog').open"));
  EXPECT_FALSE(w.closed());
  click(w, "#batch summary");
  click(w, "#batch-links");
  type_text(w, site->url("second"));
  press_key(w, Qt::Key_Return);
  type_text(w, site->url("third"));
  click(w, "#batch-queue");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#queue .q-item').length === 3"));
  EXPECT_EQ(queue_states(w), (Json{"running", "queued", "queued"}));
  wait_queue_ended(w, 3);

  EXPECT_EQ(queue_states(w), (Json{"done", "done", "done"})) << text_of(w, "#log");
  for (const char* name : {"First clip.mp4", "Second clip.mp4", "Third clip.mp4"}) {
    EXPECT_TRUE(fs::exists(desktop() / name)) << name;
    EXPECT_NE(text_of(w, "#queue").find((desktop() / name).string()), std::string::npos) << name;
  }
  // One after another: each item's lines follow its own header in the log.
  std::string log = text_of(w, "#log");
  size_t a = log.find("=== First clip ==="), b = log.find("=== " + site->url("second") + " ===");
  size_t c = log.find("=== " + site->url("third") + " ===");
  ASSERT_TRUE(a < b && b < c) << log;
  EXPECT_NE(log.find("Destination: " + (desktop() / "First clip").string(), a), std::string::npos);
  EXPECT_LT(log.find("Destination: " + (desktop() / "Second clip").string()), c);

  Json items = history_items(3);
  ASSERT_EQ(items.size(), 3u) << items;
  std::set<std::string> outputs;
  for (const Json& item : items) {
    EXPECT_EQ(item["success"], true);
    outputs.insert(item["output"].get<std::string>());
  }
  EXPECT_EQ(outputs,
            (std::set<std::string>{(desktop() / "First clip.mp4").string(), (desktop() / "Second clip.mp4").string(),
                                   (desktop() / "Third clip.mp4").string()}));
  // The next item starts as soon as one ends: each entry still names the
  // commands its own job ran (the first from its looked-up information, the
  // others with their link), not those of the job after it.
  for (const Json& item : items) {
    std::string ran = item["command"].dump(), output = item["output"];
    EXPECT_NE(ran.find(output.find("First") != std::string::npos ? "--load-info-json" : "/Desktop/%(title)s"),
              std::string::npos)
        << ran;
    for (const auto& [page, name] : {std::pair{"first", "First"}, {"second", "Second"}, {"third", "Third"}})
      if (output.find(name) == std::string::npos) {
        EXPECT_EQ(ran.find(site->url(page)), std::string::npos) << output << ": " << ran;
      }
  }
  w.evaluate_js("document.getElementById('queue').scrollIntoView({block: 'center'}), true");
  EXPECT_FALSE(test::save_screenshot(w, "download_queue_light.png").isNull());
  click(w, ".tabs button[data-tab='history']");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#history li').length === 3"));
}

// Cookies pasted into the Advanced part (lines of a cookies.txt without its
// first line) go with the lookup, where the site sees them, and with the
// download's run.
TEST_F(DownloadQueuePage, GivenCookiesGoWithTheLookupAndTheDownload) {
  site->add_page("private", "Private clip");
  webview::WebWindow& w = open();
  const std::string jar = "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tgiven-by-the-user\n";
  test::on_gui([&] { QGuiApplication::clipboard()->setText(QString::fromStdString(jar)); });
  click(w, "#advanced summary");
  click(w, "#cookies-txt");
  press_key(w, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('cookies-txt').value === " + js(jar)));
  look_up(w, site->url("private"), "Private clip");
  std::vector<std::string> seen = site->cookie_headers("private");
  ASSERT_FALSE(seen.empty());
  for (const std::string& header : seen) EXPECT_EQ(header, "sid=given-by-the-user");

  click(w, "#start");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), (Json{"done"})) << text_of(w, "#log");
  // The download reads the lookup's kept extraction, so the site sees no
  // second page request: the run says it took the cookies given.
  EXPECT_NE(text_of(w, "#log").find("[Auth] Using fresh cookies from the browser extension"), std::string::npos)
      << text_of(w, "#log");
  for (const std::string& header : site->cookie_headers("private")) EXPECT_EQ(header, "sid=given-by-the-user");
  EXPECT_TRUE(fs::exists(desktop() / "Private clip.mp4"));
}

// A playlist of three with the second unticked: exactly the first and the
// third are fetched, each its own queue item and history entry.
TEST_F(DownloadQueuePage, PlaylistDownloadsOnlyTheSelectedEntries) {
  site->add_playlist_page("playlist", "Three clips", 3);
  webview::WebWindow& w = open("dark");
  replace_text(w, "#url", site->url("playlist"));
  click(w, "#info-btn");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#playlist-entries .pl-pick').length === 3", 90s))
      << text_of(w, "#info") << " / " << text_of(w, "#status");
  EXPECT_EQ(text_of(w, "#playlist-count"), "3 of 3 selected");
  click(w, "#playlist-entries li:nth-child(2) input");
  EXPECT_TRUE(wait_for_page(w, "document.getElementById('playlist-count').textContent === '2 of 3 selected'"));
  EXPECT_FALSE(test::save_screenshot(w, "download_playlist_dark.png").isNull());
  click(w, "#playlist-queue");
  wait_queue_ended(w, 2);

  EXPECT_EQ(queue_states(w), (Json{"done", "done"})) << text_of(w, "#log");
  EXPECT_TRUE(fs::exists(desktop() / "Three clips (1).mp4"));
  EXPECT_FALSE(fs::exists(desktop() / "Three clips (2).mp4"));
  EXPECT_TRUE(fs::exists(desktop() / "Three clips (3).mp4"));
  Json items = history_items(2);
  ASSERT_EQ(items.size(), 2u) << items;
  EXPECT_EQ(items[0]["output"], (desktop() / "Three clips (3).mp4").string());
  EXPECT_EQ(items[1]["output"], (desktop() / "Three clips (1).mp4").string());
}

// A playlist offers the heights its entries have: these entries' formats
// give none, so "Best" alone, and an entry is fetched as it comes. A direct
// link to a file gives no height either: only "Best".
TEST_F(DownloadQueuePage, QualitiesOfAPlaylistAreThoseOfItsEntries) {
  site->add_playlist_page("playlist", "Two clips", 2);
  webview::WebWindow& w = open();
  replace_text(w, "#url", site->url("playlist"));
  click(w, "#info-btn");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#playlist-entries .pl-pick').length === 2", 90s))
      << text_of(w, "#info") << " / " << text_of(w, "#status");
  EXPECT_EQ(w.evaluate_js("Array.from(document.querySelectorAll('#fmt-res option')).map(o => o.textContent)"),
            (Json{"Best"}));
  click(w, "#playlist-entries li:nth-child(2) input");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('playlist-count').textContent === '1 of 2 selected'"));
  EXPECT_FALSE(test::save_screenshot(w, "download_quality_light.png").isNull());
  click(w, "#playlist-queue");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), Json::array({"done"})) << text_of(w, "#queue") << "\n" << text_of(w, "#log");
  EXPECT_TRUE(fs::exists(desktop() / "Two clips (1).mp4"));

  replace_text(w, "#url", site->clip_url());
  press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('chooser').hidden", 90s)) << text_of(w, "#info");
  EXPECT_EQ(w.evaluate_js("Array.from(document.querySelectorAll('#fmt-res option')).map(o => o.textContent)"),
            (Json{"Best"}));
}

// A failed item says why in a few words (yt-dlp's full text stays in the
// log), and a link error on the card has no "please report" advice; a local
// path is offered to Media Info instead.
TEST_F(DownloadQueuePage, FailuresShowTheirShortReason) {
  site->add_empty_page("empty");
  webview::WebWindow& w = open();
  replace_text(w, "#url", site->url("empty"));
  press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "!!document.querySelector('#info .error')", 90s));
  // A sentence; yt-dlp's own text under Details.
  const std::string no_media = "No video or sound was found on this page";
  EXPECT_EQ(text_of(w, "#info .error"), no_media);
  EXPECT_NE(text_of(w, "#info .failure-details pre").find("Unsupported URL: " + site->url("empty")), std::string::npos);

  click(w, "#start");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), Json::array({"failed"}));
  EXPECT_EQ(text_of(w, ".q-item .q-reason"), no_media);
  EXPECT_EQ(text_of(w, "#job-state"), "Failed");
  EXPECT_EQ(text_of(w, "#status"), "Failed: " + no_media);
  EXPECT_NE(text_of(w, "#log").find("ERROR: Unsupported URL: " + site->url("empty")), std::string::npos);
  Json items = history_items(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["success"], false);
  EXPECT_EQ(items[0]["error"], no_media);
  EXPECT_EQ(items[0]["errorDetail"]["code"], "no_media");
  EXPECT_FALSE(test::save_screenshot(w, "download_failed_light.png").isNull());

  // Words that are no link at all.
  replace_text(w, "#url", "just some words here");
  press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "!!document.querySelector('#info .error')", 90s));
  EXPECT_EQ(text_of(w, "#info .error"), "This is not a link: paste the address of a page, starting with https://");
  EXPECT_NE(text_of(w, "#info .failure-details pre").find("'just some words here' is not a valid URL"),
            std::string::npos)
      << text_of(w, "#info");
  EXPECT_FALSE(test::save_screenshot(w, "download_not_a_link_light.png").isNull());

  // A path on this computer: the old card goes as the link changes, no
  // yt-dlp run, an offer of Media Info.
  replace_text(w, "#url", "file:///media/a%20b.mkv");
  EXPECT_TRUE(wait_for_page(w, "document.getElementById('info').hidden"));
  press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "!!document.getElementById('open-in-mediainfo')"));
  click(w, "#open-in-mediainfo");
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.tab === 'mediainfo'"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('media-path').value"), "/media/a b.mkv");
}

// A lookup that fails leaves no command of the previous link behind:
// Download then fetches the link shown, under its own name.
TEST_F(DownloadQueuePage, DownloadAfterAFailedLookupIsForTheLinkShown) {
  site->add_page("good", "Good clip");
  site->add_empty_page("broken");
  webview::WebWindow& w = open();
  look_up(w, site->url("good"), "Good clip");
  ASSERT_NE(w.evaluate_js("document.getElementById('command').value").get<std::string>().find(site->url("good")),
            std::string::npos);
  replace_text(w, "#url", site->url("broken"));
  click(w, "#info-btn");
  ASSERT_TRUE(wait_for_page(w, "!!document.querySelector('#info .error')", 90s)) << text_of(w, "#info");
  EXPECT_FALSE(test::save_screenshot(w, "download_failed_lookup_light.png").isNull());

  click(w, "#start");
  wait_queue_ended(w, 1);
  Json command = w.evaluate_js("document.querySelector('#queue .q-title').title");
  EXPECT_NE(command.get<std::string>().find(site->url("broken")), std::string::npos) << command;
  EXPECT_EQ(command.get<std::string>().find(site->url("good")), std::string::npos) << command;
  EXPECT_EQ(queue_states(w), Json::array({"failed"}));
  EXPECT_EQ(text_of(w, ".q-item .q-reason"), "No video or sound was found on this page");
  EXPECT_FALSE(fs::exists(desktop() / "Good clip.mp4"));
  EXPECT_EQ(site->requests("good"), 1);
}

// A site that refuses the connection: the card, the queue item, the status
// line and the history say it in a sentence; yt-dlp's own text is behind
// "Details".
TEST_F(DownloadQueuePage, AFailureSaysASentenceWithTheToolTextBehindDetails) {
  std::string link;
  {
    test::LoopbackServer gone;
    gone.start();
    link = gone.url("/clip.html");
  }
  const std::string sentence = "The site refused the connection: it may be down, or the link's address is wrong";
  webview::WebWindow& w = open();
  replace_text(w, "#url", link);
  press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "!!document.querySelector('#info .error')", 90s));
  EXPECT_EQ(text_of(w, "#info .error"), sentence);
  EXPECT_EQ(text_of(w, "#status"), "The link could not be read: " + sentence);
  click(w, "#info .failure-details summary");
  ASSERT_TRUE(wait_for_page(w, "document.querySelector('#info .failure-details').open"));
  EXPECT_NE(text_of(w, "#info .failure-details pre").find("Connection refused"), std::string::npos)
      << text_of(w, "#info");
  EXPECT_FALSE(test::save_screenshot(w, "download_failure_details_light.png").isNull());

  click(w, "#start");
  wait_queue_ended(w, 1);
  EXPECT_EQ(text_of(w, ".q-item .q-reason"), sentence);
  EXPECT_NE(text_of(w, ".q-item .failure-details pre").find("Connection refused"), std::string::npos)
      << text_of(w, ".q-item");
  EXPECT_EQ(text_of(w, "#status"), "Failed: " + sentence);
  Json items = history_items(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["error"], sentence);
  click(w, ".tabs button[data-tab='history']");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#history li').length === 1"));
  // The card reads as the sentence; the tool's text waits behind its "Details".
  EXPECT_NE(text_of(w, "#history .history-meta").find(sentence), std::string::npos) << text_of(w, "#history");
  EXPECT_EQ(text_of(w, "#history .history-meta").find("caused by"), std::string::npos) << text_of(w, "#history");
  EXPECT_FALSE(w.evaluate_js("document.querySelector('#history .failure-details').open").get<bool>());
}

// A download made with one of the user's presets names it in its history
// entry; the same link with the command changed by hand names none.
TEST_F(DownloadQueuePage, ThePresetOfADownloadIsNamedInItsHistoryEntry) {
  site->add_page("clip", "Preset clip");
  webview::WebWindow& w = open();
  replace_text(w, "#url", site->url("clip"));
  click(w, "#advanced summary");
  replace_text(w, "#command",
               "yt-dlp -f \"bv*+ba/b\" -o \"" + desktop().string() + "/%(title)s [small].%(ext)s\" {url}");
  replace_text(w, "#preset-name", "Small");
  click(w, "#preset-save");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#custom-presets option').length === 2"))
      << text_of(w, "#status");
  w.evaluate_js("document.getElementById('custom-presets').value = '', true");
  w.evaluate_js("document.getElementById('custom-presets').focus(), true");
  type_text(w, "Small");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('command').value.includes(" + js(site->url("clip")) + ")"))
      << text_of(w, "#command");
  click(w, "#start");
  wait_queue_ended(w, 1);
  ASSERT_EQ(queue_states(w), Json::array({"done"})) << text_of(w, "#log");
  EXPECT_EQ(history_items(1)[0]["presetName"], "Small") << history_items();

  replace_text(
      w, "#command",
      "yt-dlp -f \"bv*+ba/b\" -o \"" + desktop().string() + "/%(title)s [by hand].%(ext)s\" " + site->url("clip"));
  click(w, "#start");
  wait_queue_ended(w, 2);
  Json items = history_items(2);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0].contains("presetName")) << items[0];
}

// A link holding "$", backquotes, ";", double quotes and blanks reaches
// yt-dlp exactly as typed.
TEST_F(DownloadQueuePage, ALinkReachesYtdlpAsTyped) {
  test::make_test_clip(dir / "www" / "clip.mp4", 1.0, 160, 120);
  test::LoopbackServer media;
  media.serve_folder("/media", dir / "www");
  media.start();
  std::string link = media.url("/media/clip.mp4") + "?a=$HOME&b=`id`;c=\"d e\"&d=\\x";
  webview::WebWindow& w = open();
  replace_text(w, "#url", link);
  EXPECT_EQ(w.evaluate_js("document.getElementById('url').value"), link);
  press_key(w, Qt::Key_Return);
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('chooser').hidden", 90s)) << text_of(w, "#info");
  click(w, "#start");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), Json::array({"done"})) << text_of(w, "#log");
  EXPECT_NE(text_of(w, "#log").find("[generic] Extracting URL: " + link + "\n"), std::string::npos)
      << text_of(w, "#log");
}

// Settings refuses a download folder on a read-only mount, with the reason.
TEST_F(DownloadQueuePage, SettingsRefuseAFolderThatCannotTakeFiles) {
  test::SmallTmpfs read_only(dir / "ro", 64 * 1024, /*read_only=*/true);
  if (!read_only.mounted()) GTEST_SKIP() << read_only.reason();
  webview::WebWindow& w = open();
  click(w, ".tabs button[data-tab='settings']");
  replace_text(w, "[data-setting='defaultOutput']", (dir / "ro").string());
  press_key(w, Qt::Key_Tab);
  click(w, "#settings-save");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('settings-state').textContent.startsWith('Not saved')"));
  EXPECT_EQ(text_of(w, "#settings-state"), "Not saved: The download folder cannot be used: no file can be written in " +
                                               (dir / "ro").string() + " (Read-only file system)");
  EXPECT_EQ(w.evaluate_js("document.getElementById('settings-state').className"), "error");
  EXPECT_FALSE(fs::exists(data() / "app_settings.json"));
  EXPECT_FALSE(test::save_screenshot(w, "settings_refused_light.png").isNull());

  // A folder that takes files is saved.
  fs::create_directories(dir / "mine");
  replace_text(w, "[data-setting='defaultOutput']", (dir / "mine").string());
  press_key(w, Qt::Key_Tab);
  click(w, "#settings-save");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('settings-state').textContent === 'Saved'"));
  EXPECT_EQ(Json::parse(test::read_file(data() / "app_settings.json"))["defaultOutput"], (dir / "mine").string());

  // The theme chosen is the one the next start paints first.
  EXPECT_EQ(startup_scheme(), "light");
  w.evaluate_js("document.querySelector('[data-setting=\"appTheme\"]').focus(), true");
  type_text(w, "Dark");
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.scheme === 'dark'"));
  click(w, "#settings-save");
  EXPECT_TRUE(test::wait_until([] { return startup_scheme() == "dark"; }));
}

// A full data folder: the download itself succeeds, and its item says the
// history entry could not be saved.
TEST_F(DownloadQueuePage, AFullDataFolderShowsTheLostHistoryEntry) {
  site->add_page("clip", "Full disk clip");
  window.reset();
  test::SmallTmpfs full(data(), 256 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.reason();
  test::use_page_test_folders(data());
  webview::WebWindow& w = open();
  {  // Fill it up.
    std::ofstream filler(data() / "filler", std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  look_up(w, site->url("clip"), "Full disk clip");
  click(w, "#start");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), Json::array({"done"}));
  EXPECT_TRUE(fs::exists(desktop() / "Full disk clip.mp4"));
  ASSERT_TRUE(wait_for_page(w, "!!document.querySelector('.q-item .q-history')"));
  EXPECT_TRUE(text_of(w, ".q-item .q-history").starts_with("The history entry could not be saved: "))
      << text_of(w, ".q-item .q-history");
  EXPECT_TRUE(text_of(w, "#status").starts_with("The history entry could not be saved: ")) << text_of(w, "#status");
  EXPECT_FALSE(test::save_screenshot(w, "download_history_lost_light.png").isNull());
  window.reset();
}

// A title in Chinese, Japanese and Korean is drawn in its own characters,
// not in empty boxes: the page's font finds glyphs that differ one from
// another (missing glyphs are all the same box).
TEST_F(DownloadQueuePage, ACjkTitleShowsItsCharacters) {
  const std::string title = "中文标题 日本語のタイトル 한국어 제목";
  site->add_page("cjk", title);
  webview::WebWindow& w = open();
  look_up(w, site->url("cjk"), title);
  Json distinct = w.evaluate_js(
      "(() => { const font = getComputedStyle(document.querySelector('#info h3')).font;"
      " const pixels = (ch) => { const c = document.createElement('canvas'); c.width = 40; c.height = 40;"
      "   const g = c.getContext('2d'); g.font = font; g.fillStyle = '#000'; g.textBaseline = 'top';"
      "   g.fillText(ch, 2, 2); return Array.from(g.getImageData(0, 0, 40, 40).data).join(','); };"
      " return ['中', '文', 'の', '語', '한', '국'].map(pixels).filter((p, i, all) => all.indexOf(p) === i).length; "
      "})()");
  EXPECT_EQ(distinct, 6) << "glyphs drawn as identical boxes";
  EXPECT_FALSE(test::save_screenshot(w, "download_cjk_title_light.png").isNull());
}

// The running item's own Cancel stops it and deletes its unfinished file,
// and only that: the user's files beside it stay. Retry then fetches it whole.
TEST_F(DownloadQueuePage, CancelInTheRowRemovesOnlyThatDownloadsUnfinishedFile) {
  test::make_test_clip(dir / "held.mp4", 2.0, 320, 240);
  const std::string bytes = test::read_file(dir / "held.mp4");
  test::HeldDownload held(bytes, 50, "heldclip.mp4");
  const std::vector<std::string> neighbours = {"other.mp4.part", "heldclip.mp4.part.txt", "heldclip.mp4.partial",
                                               "heldclip.mp4.part-Fragments.txt", "notes.txt"};
  for (const std::string& name : neighbours) test::write_file(desktop() / name, "the user's own " + name);

  webview::WebWindow& w = open();
  replace_text(w, "#url", held.url());
  click(w, "#start");
  fs::path part = desktop() / "heldclip.mp4.part";
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(part); }, 90s)) << text_of(w, "#log");
  ASSERT_TRUE(wait_for_page(w, "!document.querySelector('#queue .q-item .q-cancel').hidden"));
  EXPECT_TRUE(w.evaluate_js("document.querySelector('#queue .q-item .q-retry').hidden").get<bool>());
  EXPECT_TRUE(w.evaluate_js("document.querySelector('#queue .q-item .q-remove').hidden").get<bool>());

  click(w, "#queue .q-item .q-cancel");
  ASSERT_TRUE(wait_for_page(w, "document.querySelector('#queue .q-item').dataset.state === 'cancelled'", 60s))
      << queue_states(w);
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(part); })) << "the unfinished file is left behind";
  EXPECT_FALSE(fs::exists(desktop() / "heldclip.mp4"));
  EXPECT_FALSE(fs::exists(desktop() / "heldclip.mp4.ytdl"));
  for (const std::string& name : neighbours)
    EXPECT_EQ(test::read_file(desktop() / name), "the user's own " + name) << name;
  ASSERT_TRUE(wait_for_page(w, "!document.querySelector('#queue .q-item .q-retry').hidden"));
  EXPECT_TRUE(w.evaluate_js("document.querySelector('#queue .q-item .q-cancel').hidden").get<bool>());
  w.evaluate_js("document.getElementById('queue').scrollIntoView({block: 'center'}), true");
  EXPECT_FALSE(test::save_screenshot(w, "download_queue_cancelled_light.png").isNull());

  held.release();
  click(w, "#queue .q-item .q-retry");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), Json::array({"done"})) << text_of(w, "#log");
  EXPECT_EQ(fs::file_size(desktop() / "heldclip.mp4"), bytes.size());
  EXPECT_TRUE(w.evaluate_js("document.querySelector('#queue .q-item .q-retry').hidden").get<bool>());
}

// A failed item's Retry runs the same command, with the recipe it was
// queued with, once the site has the page.
TEST_F(DownloadQueuePage, AFailedItemIsRetriedWithItsSettings) {
  site->add_empty_page("later");
  webview::WebWindow& w = open();
  replace_text(w, "#url", site->url("later"));
  click(w, "#advanced summary");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('advanced').open"));
  w.evaluate_js("document.getElementById('recipe').focus(), true");
  type_text(w, "Audio");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('recipe').value === 'audio'"));
  std::string command = w.evaluate_js("document.getElementById('command').value");
  ASSERT_NE(command.find("--audio-format mp3"), std::string::npos) << command;
  click(w, "#start");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), Json::array({"failed"}));
  EXPECT_EQ(text_of(w, ".q-item .q-reason"), "No video or sound was found on this page");
  ASSERT_TRUE(wait_for_page(w, "!document.querySelector('#queue .q-item .q-retry').hidden"));
  EXPECT_TRUE(w.evaluate_js("document.querySelector('#queue .q-item .q-cancel').hidden").get<bool>());
  w.evaluate_js("document.getElementById('queue').scrollIntoView({block: 'center'}), true");
  EXPECT_FALSE(test::save_screenshot(w, "download_queue_failed_retry_light.png").isNull());

  // Another link and recipe on the card meanwhile change nothing of the item.
  replace_text(w, "#url", site->url("other"));
  site->add_page("later", "Later clip");
  click(w, "#queue .q-item .q-retry");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), Json::array({"done"})) << text_of(w, "#log");
  EXPECT_EQ(w.evaluate_js("document.querySelector('#queue .q-title').title"), command);
  EXPECT_TRUE(fs::exists(desktop() / "Later clip.mp3")) << text_of(w, "#log");
  EXPECT_EQ(text_of(w, ".q-item .q-reason"), "");
  Json items = history_items(2);
  ASSERT_EQ(items.size(), 2u);
}

// Links added from the batch box without a lookup show the link, then the
// title as soon as yt-dlp names the file; the same links queued again say
// that their files were already there instead of a bare "Done".
TEST_F(DownloadQueuePage, BatchItemsTakeTheirTitleAndAFileThereAlreadySaysSo) {
  site->add_page("first", "First clip");
  site->add_page("second", "Second clip");
  const std::vector<std::string> links = {site->url("first"), site->url("second")};
  webview::WebWindow& w = open();
  write_batch_links(w, links);
  site->set_delay(1500ms);
  click(w, "#batch-queue");
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#queue .q-item').length === 2"));
  EXPECT_EQ(queue_texts(w, ".q-title"), (Json{links[0], links[1]}));
  wait_queue_ended(w, 2);
  EXPECT_EQ(queue_states(w), (Json{"done", "done"})) << text_of(w, "#log");
  EXPECT_EQ(queue_texts(w, ".q-title"), (Json{"First clip", "Second clip"}));
  EXPECT_EQ(queue_texts(w, ".q-note"), (Json{"", ""}));
  Json items = history_items(2);
  ASSERT_EQ(items.size(), 2u);

  site->set_delay(0ms);
  write_batch_links(w, links);
  click(w, "#batch-queue");
  wait_queue_ended(w, 4);
  EXPECT_EQ(queue_states(w), (Json{"done", "done", "done", "done"})) << text_of(w, "#log");
  const std::string note = "Already downloaded: the file was there, nothing new was fetched";
  EXPECT_EQ(queue_texts(w, ".q-note"), (Json{"", "", note, note}));
  EXPECT_EQ(queue_texts(w, ".q-title"), (Json{"First clip", "Second clip", "First clip", "Second clip"}));
  EXPECT_EQ(queue_texts(w, ".output span"),
            (Json{(desktop() / "First clip.mp4").string(), (desktop() / "Second clip.mp4").string(),
                  (desktop() / "First clip.mp4").string(), (desktop() / "Second clip.mp4").string()}));
  // In view: the second round's first item, with its note.
  const std::string third = "document.querySelectorAll('#queue .q-item')[2]";
  wait_for_page(w, "(" + third + ".scrollIntoView({block: 'center'}), (r => r.top >= 0 && r.bottom <= innerHeight)(" +
                       third + ".getBoundingClientRect()))");
  EXPECT_FALSE(test::save_screenshot(w, "download_queue_already_there_light.png").isNull());
}

// An item says Done as soon as its job ends: the files' media facts (an
// ffprobe each, held back here) come after it and then fill in the row, the
// card and the history entry; a file gone meanwhile leaves both.
TEST_F(DownloadQueuePage, DoneComesBeforeTheFilesFactsWhichThenFillIn) {
  site->add_page("first", "First clip");
  site->add_page("second", "Second clip");
  webview::WebWindow& w = open();
  w.evaluate_js(
      "{ const api = window.veskApi, real = api.get_output_specs; window.heldSpecs = [];"
      "  api.get_output_specs = function () { const args = arguments;"
      "    return new Promise((answer) => window.heldSpecs.push(() => answer(real.apply(api, args)))); }; } true");
  write_batch_links(w, {site->url("first"), site->url("second")});
  click(w, "#batch-queue");
  wait_queue_ended(w, 2);
  const std::string first = (desktop() / "First clip.mp4").string(), second = (desktop() / "Second clip.mp4").string();
  EXPECT_EQ(queue_states(w), (Json{"done", "done"})) << text_of(w, "#log");
  EXPECT_EQ(text_of(w, "#job-state"), "Done");
  EXPECT_EQ(queue_texts(w, ".output span"), (Json{first, second}));
  EXPECT_NE(text_of(w, "#output").find(second), std::string::npos);
  EXPECT_EQ(w.evaluate_js("window.heldSpecs.length"), 2);
  EXPECT_EQ(w.evaluate_js("document.querySelectorAll('#queue .q-item[data-facts]').length"), 2);
  EXPECT_TRUE(history_items().empty());

  fs::remove(second);
  w.evaluate_js("window.heldSpecs.forEach((answer) => answer()), true");
  Json items = history_items(2);
  ASSERT_EQ(items.size(), 2u) << items;
  ASSERT_TRUE(wait_for_page(w, "document.querySelectorAll('#queue .q-item[data-facts]').length === 0"));
  EXPECT_EQ(queue_texts(w, ".output span"), (Json{first, ""}));
  EXPECT_EQ(text_of(w, "#output").find(second), std::string::npos) << text_of(w, "#output");
  std::map<std::string, Json> by_output;
  for (const Json& item : items) by_output[item.value("output", "")] = item;
  ASSERT_TRUE(by_output.count(first)) << items;
  EXPECT_EQ(by_output[first]["detail"]["general"]["size"], static_cast<double>(fs::file_size(first))) << items;
  ASSERT_TRUE(by_output.count("")) << items;
  EXPECT_FALSE(by_output[""].contains("detail")) << items;
}

// The task bar of this desktop shows no progress, and the first answer says
// so: the page asks no more, however many percents the download goes through.
TEST_F(DownloadQueuePage, AskingTheTaskBarForProgressStopsAtItsFirstRefusal) {
  site->add_page("first", "First clip");
  webview::WebWindow& w = open();
  w.evaluate_js(
      "{ const api = window.veskApi, real = api.set_taskbar_progress;"
      "  window.taskbarAsks = []; let answered = false;"
      "  api.set_taskbar_progress = function () { window.taskbarAsks.push(answered);"
      "    return real.apply(api, arguments).then((r) => { answered = true; return r; }); }; } true");
  look_up(w, site->url("first"), "First clip");
  click(w, "#start");
  wait_queue_ended(w, 1);
  EXPECT_EQ(queue_states(w), (Json{"done"})) << text_of(w, "#log");
  Json asks = w.evaluate_js("window.taskbarAsks");
  ASSERT_FALSE(asks.empty());
  for (const Json& after_an_answer : asks) EXPECT_EQ(after_an_answer, false) << asks;
}

}  // namespace
}  // namespace vesk
