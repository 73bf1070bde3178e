// The Help tab in the main window with the real command object: a user
// writes a problem report, previews what it carries, sends it (the service
// is not set up here, so it waits in the queue exactly as previewed), and
// exports the diagnostic zip.
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/folders.h"
#include "app/core/json_parse.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "app/telemetry/telemetry_session.h"
#include "platform/process.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/quoted_secrets.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

// Members are destroyed in reverse order of declaration, so the window goes first, then the page
// server and the backend it was opened with, and the temp folder last. Each test gets a fresh set,
// so a queue or settings file left by one test is not seen by the next.
class HelpPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing page is reported
    // here and not as a series of timeouts.
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
  }
  // The tests call this themselves, not SetUp, so that they can first put a log or a settings file
  // in the data folder for the page to start with.
  webview::WebWindow& open() {
    window = test::open_stand_in_page(backend, *server, "light", "&tab=help");
    webview::WebWindow& w = **window;
    // The first operand guards the page's early moments: reading ready from an undefined veskApi
    // would throw. EXPECT is used because a function that returns a reference cannot hold an
    // ASSERT.
    EXPECT_TRUE(wait_for_page(w,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    return w;
  }
  test::TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

// Send with nothing written (blanks only): refused with a sentence, nothing queued.
TEST_F(HelpPageTest, AnEmptyReportIsRefused) {
  webview::WebWindow& w = open();
  test::click(w, "#help-message");
  test::type_text(w, "   ");
  test::click(w, "#help-send");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('help-report-state').textContent !== ''"));
  // Text, class and focus are read in one call, so they describe the same moment. The last item
  // shows that the focus is back in the message field after the click on Send.
  EXPECT_EQ(w.evaluate_js("[document.getElementById('help-report-state').textContent, "
                          "document.getElementById('help-report-state').className, "
                          "document.activeElement.id]"),
            (Json{"Write what happened before sending: an empty report says nothing we can act on.", "error",
                  "help-message"}));
  // The folder may not have been made when nothing was ever queued. The existence check must come
  // first, as is_empty throws on a missing path.
  fs::path pending = dir / "data" / "telemetry" / "pending";
  EXPECT_TRUE(!fs::exists(pending) || fs::is_empty(pending));
  test::save_screenshot(w, "help_empty_report.png", [](const QImage&) { return true; });
}

TEST_F(HelpPageTest, AReportCarriesWhatThePreviewShowed) {
  std::string home = home_dir().string();
  {
    // The stream is closed by the end of the block, which puts the line on disk before the window
    // opens. It is opened for appending, so lines already in the log stay.
    std::ofstream log(dir / "data" / "app.log", std::ios::app);
    log << "2026-05-01 14:03:22 [INFO] Running: yt-dlp --password hunter2 -o " << home << "/Videos/a.mp4\n";
  }
  webview::WebWindow& w = open();
  test::click(w, "#help-message");
  test::type_text(w, "The download stopped");
  // Ticked before the preview is asked for, so that the preview text includes the diagnostics part
  // compared below.
  test::click(w, "#help-attach-diagnostics");
  test::click(w, "#help-preview");
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('help-preview-text').hidden"));
  std::string preview = w.evaluate_js("document.getElementById('help-preview-text').textContent").get<std::string>();
  EXPECT_NE(preview.find("--password ***"), std::string::npos) << preview;
  EXPECT_EQ(preview.find("hunter2"), std::string::npos);
  EXPECT_EQ(preview.find(home), std::string::npos);
  // The diagnostics read as indented JSON, one member a line.
  EXPECT_NE(preview.find("--- diagnostics ---\n{\n  \""), std::string::npos) << preview;
  test::save_screenshot(w, "help_preview.png", [](const QImage&) { return true; });

  test::click(w, "#help-send");
  // The word "later" tells that the report was kept for another try. The pending folder is read
  // only after it, since iterating a folder that does not exist throws.
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('help-report-state').textContent.includes('later')", 30s));
  std::vector<Json> queued;
  for (const auto& e : fs::directory_iterator(dir / "data" / "telemetry" / "pending")) {
    std::ifstream in(e.path());
    queued.push_back(parse_json_exact(std::string(std::istreambuf_iterator<char>(in), {})));
  }
  // Fatal, because queued[0] below needs an element. A count of two would mean that one press of
  // Send queued the report twice.
  ASSERT_EQ(queued.size(), 1u);
  const Json& body = queued[0]["body"];
  EXPECT_EQ(body["source"], "user");
  EXPECT_EQ(body["message"], "The download stopped");
  // The log part is what stands before the blank line and the diagnostics heading. It is compared
  // as exact text, so masking that differed between preview and sending would fail here.
  std::string shown_log = preview.substr(0, preview.find("\n\n--- diagnostics ---\n"));
  EXPECT_EQ(body["log"], shown_log);
  // The heading is 20 characters with its line break, so the text parsed starts at the opening
  // brace. Parsed values are compared, which leaves the preview's indentation out of it.
  EXPECT_EQ(parse_json_exact(preview.substr(preview.find("--- diagnostics ---\n") + 20)), body["diagnostics"])
      << "the diagnostics sent are those shown";
}

// Secrets in every quoted and listed form, in a log written before the
// masking knew them: the preview a user reads before sending shows none.
TEST_F(HelpPageTest, ThePreviewShowsNoQuotedSecret) {
  {
    std::ofstream log(dir / "data" / "app.log", std::ios::app);
    for (const test::PlantedSecretLine& line : test::planted_secret_lines())
      log << "2026-05-01 14:03:22 [INFO] " << line.text << "\n";
  }
  webview::WebWindow& w = open();
  test::click(w, "#help-message");
  test::type_text(w, "It asked for a password");
  test::click(w, "#help-preview");
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('help-preview-text').hidden"));
  std::string preview = w.evaluate_js("document.getElementById('help-preview-text').textContent").get<std::string>();
  // These two finds prove that the planted lines reached the preview with their commands still
  // readable. Without them the search for the mark below would also pass on an empty preview.
  EXPECT_NE(preview.find("yt-dlp --password *** https://x.test/v"), std::string::npos) << preview;
  EXPECT_NE(preview.find("curl -u *** https://x.test/a"), std::string::npos) << preview;
  EXPECT_EQ(preview.find(test::kPlantedSecretMark), std::string::npos) << preview;
  test::save_screenshot(w, "help_preview_quoted_secrets.png", [](const QImage&) { return true; });
}

TEST_F(HelpPageTest, ExportsTheDiagnosticZip) {
  webview::WebWindow& w = open();
  test::click(w, "#help-export");
  ASSERT_TRUE(
      wait_for_page(w, "document.getElementById('help-export-state').textContent.startsWith('Written: ')", 120s));
  std::string shown = w.evaluate_js("document.getElementById('help-export-state').textContent").get<std::string>();
  EXPECT_EQ(w.evaluate_js("document.getElementById('help-export-state').className"), "muted");
  // What follows the prefix is the path: "Written: /tmp/a.zip" gives "/tmp/a.zip".
  fs::path zip = shown.substr(std::string("Written: ").size());
  ASSERT_TRUE(fs::exists(zip)) << shown;
  // With -1 zipinfo prints bare names, one a line in archive order, so the search needs these
  // three entries next to each other and in this order.
  std::string listing = process::run_capture({"zipinfo", "-1", zip.string()}).out;
  EXPECT_NE(listing.find("system.json\ngpu.json\nREADME.txt\n"), std::string::npos) << listing;
  test::save_screenshot(w, "help_export.png", [](const QImage&) { return true; });

  test::click(w, "#help-support");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('help-support-state').textContent !== ''"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('help-support-state').textContent"), "No support link is set up.");
  EXPECT_EQ(w.evaluate_js("document.getElementById('help-support-state').className"), "error");
  fs::remove(zip);
}

TEST_F(HelpPageTest, ThePrivacySwitchKeepsTheOtherSettings) {
  // Written before the window opens, with a key the privacy switch does not own.
  test::write_file(dir / "data" / "app_settings.json", "{\"autoUpdateApp\": false}");
  webview::WebWindow& w = open();
  // The settings file has no telemetryEnabled key, so this also checks that a missing key reads as
  // on.
  EXPECT_EQ(w.evaluate_js("document.getElementById('help-telemetry').checked"), true);
  test::click(w, "#help-telemetry");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('help-telemetry-state').textContent !== ''"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('help-telemetry-state').textContent"), "Saved.");
  // The whole object is compared, so a lost autoUpdateApp fails as much as an unexpected extra
  // key.
  Json stored = parse_json_exact(test::read_file(dir / "data" / "app_settings.json"));
  EXPECT_EQ(stored, (Json{{"autoUpdateApp", false}, {"telemetryEnabled", false}}));
}

// What a user does in the other tabs counts too: an analysis in Media Info
// is one usage event of the session (the counters go out with its packets).
TEST_F(HelpPageTest, UsageInTheOtherTabsIsCounted) {
  // The telemetry calls take no session object: their state belongs to the process and outlives a
  // fixture. It is cleared here and again at the end, so that counts do not pass between tests.
  telemetry_reset_for_tests();
  telemetry_start(dir / "data", (dir / "home").string());
  fs::path clip = dir / "clip.mp4";
  test::make_test_clip(clip, 1.0, 160, 120);
  webview::WebWindow& w = open();
  test::click(w, ".tabs button[data-tab='mediainfo']");
  test::replace_text(w, "#media-path", clip.string());
  test::click(w, "#media-analyse");
  // Either ending will do, as the test is about the count and not about what the analysis found.
  ASSERT_TRUE(wait_for_page(w, "/^(Ready|Analysis failed)/.test(document.getElementById('status').textContent)"));
  // The count is a call of its own: it may land just after the analysis.
  Json counters;
  ASSERT_TRUE(test::wait_until([&] {
    // The marker is written anew on each try, since the file holds the counters as they were when
    // it was saved. If a key is still missing, the lookup gives null, contains answers false and
    // the wait goes on.
    telemetry_save_marker(dir / "data");
    Json marker = parse_json_exact(test::read_file(dir / "data" / "telemetry" / "session.json"));
    counters = marker["packet"]["counters"];
    return counters.contains("media_info.analyse");
  })) << counters;
  // Exactly one, so an analysis counted twice fails too.
  EXPECT_EQ(counters["media_info.analyse"], 1);
  telemetry_end(dir / "data", false);
  telemetry_reset_for_tests();
}

}  // namespace
}  // namespace vesk
