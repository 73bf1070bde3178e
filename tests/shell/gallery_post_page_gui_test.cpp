// An image post pasted on the Download tab, with real clicks in the main
// window, the real command object and the real yt-dlp and gallery-dl against
// a loopback site that turns yt-dlp's page requests away as a photo post
// does (it asks with "Sec-Fetch-Mode: navigate"): the page counts the post's items first, offers the linked
// item alone or the whole post, and the download fetches what was chosen.
// The count comes from a gallery-dl of the test's own (first on PATH) that
// answers the simulated run for a post of three and hands every other run
// (the preview's, the download's) to the real program.
#include <gtest/gtest.h>

#include "app/shell/backend.h"
#include "tests/jobs/gallery_test_support.h"
#include "tests/shell/download_page_fixture.h"
#include "tests/shell/page_input.h"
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

class GalleryPostPage : public test::DownloadPageTest {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/gallery-dl")) GTEST_SKIP() << "no gallery-dl";
    DownloadPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    test::ffmpeg_generate(picture(), {"-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1"});
    post_site.server().Get(R"(/x\.com/.*)",
                           [bytes = test::read_file(picture())](const httplib::Request& req, httplib::Response& res) {
                             if (req.get_header_value("Sec-Fetch-Mode") == "navigate") {
                               res.status = 404;
                               return;
                             }
                             res.set_content(bytes, "image/jpeg");
                           });
    post_site.start();
    // The loopback post is one picture to the real program: a download's
    // range is recorded, then left out.
    test::write_recording_program(
        program(), runs_log(),
        "case \" $* \" in *\" -j \"*) ;; *\" --simulate \"*) echo one.jpg; echo two.jpg; "
        "echo clip.mp4; exit 0;; esac\n"
        "n=$#; while [ $n -gt 0 ]; do a=$1; shift; n=$((n - 1)); "
        "if [ \"$a\" = --range ]; then shift; n=$((n - 1)); else set -- \"$@\" \"$a\"; fi; done\n"
        "exec /usr/bin/gallery-dl \"$@\"");
    open();
    ASSERT_FALSE(HasFailure()) << "the page did not start";
  }
  void TearDown() override {
    window.reset();
    std::error_code ec;
    fs::remove(program(), ec);
  }

  Json js(const std::string& script) { return page().evaluate_js(script); }
  fs::path program() const { return test::gui_test_root() / "bin" / "gallery-dl"; }
  fs::path picture() const { return dir / "a.jpg"; }
  fs::path runs_log() const { return dir / "gallery-dl.runs"; }
  // The command lines gallery-dl was run with, without the program.
  std::vector<std::vector<std::string>> runs() const { return test::recorded_runs(runs_log()); }
  static bool holds(const std::vector<std::string>& run, const std::string& option, const std::string& value) {
    for (size_t i = 0; i + 1 < run.size(); ++i)
      if (run[i] == option && run[i + 1] == value) return true;
    return false;
  }

  test::LoopbackServer post_site;
};

// The post counts three items; the user keeps the whole post but images
// only, then changes to the linked item alone: the download is gallery-dl's,
// with the range of the item the link names (the first when it names none
// or one before the first), the image filter, and the picture on the desktop.
TEST_F(GalleryPostPage, ThePostIsCountedAndTheChosenPartFetched) {
  struct Case {
    std::string link;
    const char* range;
  };
  const Case cases[] = {{post_site.url("/x.com/a.jpg"), "1"},
                        {post_site.url("/x.com/a.jpg?img_index=2"), "2"},
                        {post_site.url("/x.com/a.jpg?img_index=0"), "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    replace_text(page(), "#url", c.link);
    press_key(page(), Qt::Key_Return);
    ASSERT_TRUE(wait_for_page(page(), "!!document.querySelector(\"#gallery-choice input[value='all']\")", 90s))
        << text_of("#info") << " / " << text_of("#status");
    EXPECT_EQ(text_of("#gallery-choice"), " Only the linked item The whole post (3 items) Images only");
    EXPECT_TRUE(js("document.querySelector(\"#gallery-choice input[value='all']\").checked"));
    std::vector<std::vector<std::string>> counted = runs();
    ASSERT_FALSE(counted.empty());
    EXPECT_TRUE(std::any_of(counted.begin(), counted.end(), [&](const std::vector<std::string>& run) {
      return std::find(run.begin(), run.end(), "--simulate") != run.end() && run.back() == c.link;
    }));

    click(page(), "#gallery-images-only");
    click(page(), "#gallery-choice input[value='one']");
    ASSERT_TRUE(wait_for_page(page(), "document.querySelector(\"#gallery-choice input[value='one']\").checked"));
    if (&c == &cases[0]) {
      EXPECT_FALSE(test::save_screenshot(page(), "download_gallery_choice.png").isNull());
    }
    const size_t before = runs().size();
    js("window.__clickedAt = Date.now(), true");
    click(page(), "#start");
    ASSERT_TRUE(
        wait_for_page(page(),
                      "__events.some(e => e.name === 'onComplete' && e.at >= __clickedAt) && "
                      "['Done', 'Failed', 'Cancelled'].includes(document.getElementById('job-state').textContent)",
                      120s));
    EXPECT_EQ(text_of("#job-state"), "Done") << text_of("#log");

    std::vector<std::vector<std::string>> all = runs();
    ASSERT_GT(all.size(), before);
    const std::vector<std::string>& fetch = all.back();
    EXPECT_TRUE(holds(fetch, "--range", c.range)) << testing::PrintToString(fetch);
    EXPECT_NE(std::find(fetch.begin(), fetch.end(), "--filter"), fetch.end()) << testing::PrintToString(fetch);
    EXPECT_EQ(fetch.back(), c.link);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(desktop())) files.push_back(entry.path());
    ASSERT_FALSE(files.empty()) << text_of("#log");
    for (const fs::path& file : files) {
      EXPECT_EQ(file.extension(), ".jpg");
      EXPECT_EQ(fs::file_size(file), fs::file_size(picture()));
    }
  }
}

}  // namespace
}  // namespace vesk
