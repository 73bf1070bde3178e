// Gallery post previews and media counts with the real gallery-dl against a
// loopback site, and with a stand-in for what no offline site can show
// (login walls, X posts that quote another, slow runs).
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/jobs/gallery/gallery_count.h"
#include "app/jobs/gallery/gallery_preview.h"
#include "app/sessions/cookie_sources.h"
#include "tests/jobs/gallery_test_support.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// One line of the Netscape cookie format, its fields parted by tabs. Tests hand it over for other
// sites as well, since what they compare is the text itself.
const std::string kJar = ".instagram.com\tTRUE\t/\tTRUE\t0\tsessionid\tsecret\n";

// An owning copy of what the refusal callback receives. The callback gets views, which need not
// stay valid after it returns.
struct Refusal {
  std::optional<std::string> service;
  std::string auth_source;
  std::optional<std::string> cookies;
  bool operator==(const Refusal&) const = default;
};

// Gives each test its own home, data and documents folders and collects what the previews report
// through their two callbacks. Tests install a fake gallery-dl, ask for a preview or a count, then
// compare the result with the recorded command lines, log lines and refusals.
class GalleryPostsTest : public testing::Test {
 protected:
  GalleryPostsTest() {
    AppFolders folders;
    folders.user_data_root = dir / "data";
    folders.sessions_dir = dir / "data" / "sessions";
    folders.documents_dir = dir / "documents";
    // Left uncreated on purpose: a test below checks that cookie files do not bring it into being.
    folders.base_dir = dir / "base";
    fs::create_directories(folders.documents_dir);
    set_app_folders(folders);
    app_log().reattach(folders.documents_dir / "app.log");
    forget_detected_browser();  // the home folder is ours now: no browser
  }
  // The home folder of this test goes away with it, so a browser looked up there must not be
  // remembered for the next test.
  ~GalleryPostsTest() override { forget_detected_browser(); }

  // Stand-in whose output is the files "out" and "err" of `dir` and whose exit
  // status is the number in "code" (0 when missing).
  std::unique_ptr<test::FakeGalleryDl> scripted() {
    std::string d = dir.path().string();
    return std::make_unique<test::FakeGalleryDl>(dir / "bin", "cat '" + d + "/out' 2>/dev/null; cat '" + d +
                                                                  "/err' >&2 2>/dev/null; exit $(cat '" + d +
                                                                  "/code' 2>/dev/null || echo 0)");
  }
  // Writes all three files each time, so no error text or status is left over from an earlier
  // script.
  void script(const std::string& out, const std::string& err = "", int code = 0) {
    test::write_file(dir / "out", out);
    test::write_file(dir / "err", err);
    test::write_file(dir / "code", std::to_string(code));
  }
  // Puts the encoding options that are expected to open each gallery-dl command line before the
  // given tail. They are four arguments, which matters where a test picks arguments by position.
  static Args utf8(Args tail) {
    Args args = {"-o", "output.stdout.encoding=utf-8", "-o", "output.stderr.encoding=utf-8"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  }
  // Returns a copy taken under the lock, because the callbacks may add entries from other threads.
  std::vector<std::string> job_log() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::vector<Refusal> refusals() {
    std::lock_guard lock(mutex);
    return marks;
  }

  // Must come first: the HOME value below is made from this folder, and members are built in
  // declaration order.
  test::TempDir dir;
  test::ScopedEnv home{"HOME", (dir / "home").string()};
  test::ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<Refusal> marks;
  CoalescedRuns runs;
  // Stands after runs, which it is built with, and after the mutex and lists its callbacks write
  // to, so these exist before it and outlive it.
  GalleryPreviews previews{
      runs,
      [this](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      },
      [this](std::optional<std::string_view> service, std::string_view auth, std::optional<std::string_view> cookies) {
        std::lock_guard lock(mutex);
        // Copies each view into a string of its own, keeping an absent service or absent cookies
        // apart from empty ones.
        marks.push_back({service ? std::optional<std::string>(*service) : std::nullopt, std::string(auth),
                         cookies ? std::optional<std::string>(*cookies) : std::nullopt});
      }};
};

TEST_F(GalleryPostsTest, RealGalleryDlPreviewsAndCountsADirectImage) {
  test::FakeGalleryDl gdl(dir / "bin", test::FakeGalleryDl::real());  // before the site's threads
  test::GallerySite site(dir / "site");
  const std::string url = site.url("/a.jpg");

  Json preview = previews.get_gallery_post_preview(url);
  EXPECT_EQ(preview["ok"], true);
  EXPECT_EQ(preview["count"], 1);
  EXPECT_EQ(preview["imageCount"], 1);
  EXPECT_EQ(preview["videoCount"], 0);
  EXPECT_EQ(preview["container"], "JPG");
  EXPECT_EQ(preview["imageUrls"], Json::array({url}));
  EXPECT_EQ(preview["mediaUrls"], Json::array({url}));
  EXPECT_EQ(preview["imageSpecs"], Json::parse(R"([{"ext": "JPG", "width": null, "height": null}])"));
  EXPECT_EQ(preview["caption"], "");

  Json count = probe_gallery_count(url);
  EXPECT_EQ(count, (Json{{"ok", true}, {"count", 1}, {"signIn", false}}));
  // A page without media is a successful count of zero.
  EXPECT_EQ(probe_gallery_count(site.url("/page.html")), (Json{{"ok", true}, {"count", 0}, {"signIn", false}}));

  auto seen = gdl.runs();
  // One run each for the preview, the image count and the page count. The empty page is not tried
  // a second time, since its address is not that of an X post.
  ASSERT_EQ(seen.size(), 3u);
  // The preview asks for a JSON dump with -j, the count reads plain lines. In both, "--" keeps the
  // address from being read as an option.
  EXPECT_EQ(seen[0], utf8({"--simulate", "-j", "--", url}));
  EXPECT_EQ(seen[1], utf8({"--simulate", "--", url}));
}

TEST_F(GalleryPostsTest, IdenticalPreviewsShareOneRunForTenMinutes) {
  test::FakeGalleryDl gdl(dir / "bin", test::FakeGalleryDl::real());  // before the site's threads
  test::GallerySite site(dir / "site");
  // Stands in for the clock of the shared runs, counted in seconds, so ten minutes pass without
  // waiting. It is atomic because the threads below read it.
  std::atomic<double> now{5000};
  runs.clock = [&] { return now.load(); };
  const std::string url = site.url("/x.com/b.png");

  // Holds all eight threads until the last has started, so that their requests come close together
  // and not one after another.
  std::latch start(8);
  std::vector<std::future<Json>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return previews.get_gallery_post_preview(url, kJar);
    }));
  std::vector<Json> records;
  for (auto& call : calls) records.push_back(call.get());
  // Whether a thread joined the run or came after its end, gallery-dl is started once and all get
  // the same record.
  EXPECT_EQ(gdl.runs().size(), 1u);
  EXPECT_EQ(records[0]["container"], "PNG");
  for (const Json& record : records) EXPECT_EQ(record, records[0]);

  // 599 seconds after the run at 5000 the record is still served. At 5600, exactly 600 seconds on,
  // it has expired and a second run starts.
  now = 5599;  // another cookie file, the same cookies: the same run
  EXPECT_EQ(previews.get_gallery_post_preview(url, kJar), records[0]);
  EXPECT_EQ(gdl.runs().size(), 1u);
  now = 5600;
  EXPECT_EQ(previews.get_gallery_post_preview(url, kJar), records[0]);
  EXPECT_EQ(gdl.runs().size(), 2u);
  // Cookies are part of what makes two requests identical, so the same address without them must
  // not be answered from the run that had them.
  EXPECT_EQ(previews.get_gallery_post_preview(url), records[0]);  // without cookies: another run
  EXPECT_EQ(gdl.runs().size(), 3u);
}

TEST_F(GalleryPostsTest, LoginWallsAreReportedAgainstTheCredentialSent) {
  auto gdl = scripted();
  // The dump lists an image as well as the refusal: the wall decides, and the preview is a failure
  // in spite of the image.
  script(R"([[3, "https://i/1.jpg", {}], [-1, {"error": "AbortExtraction", "message": "Redirect to login page"}]])");
  const std::string url = "https://www.instagram.com/p/abc/";

  Json failure = gallery_preview_failure_record();
  failure["error"] = "login_required";
  EXPECT_EQ(previews.get_gallery_post_preview(url, kJar), failure);
  EXPECT_EQ(previews.get_gallery_post_preview(url, ""), failure);  // empty: no cookies at all here

  // Both calls log the same line, which names the address and the reason but not the cookies.
  EXPECT_EQ(job_log(), std::vector<std::string>(2, "[Gallery Preview] Login wall detected for " + url +
                                                       " -- gallery-dl: Redirect to login page"));
  // The refusal is charged to the jar only when the jar was sent. Empty cookies count as "none",
  // with no cookie text at all.
  EXPECT_EQ(refusals(), (std::vector<Refusal>{{"instagram", kAuthSourceExplicit, kJar}, {"instagram", "none", {}}}));

  // A jar that cannot be written: the preview runs without it, so its refusal proves nothing about the jar.
  {
    // This folder is never created, which is what makes writing the jar fail.
    test::ScopedEnv no_temp{"TMPDIR", (dir / "missing").string()};
    EXPECT_EQ(previews.get_gallery_post_preview(url, kJar), failure);
  }
  EXPECT_EQ(gdl->runs().back(), utf8({"--simulate", "-j", "--", url}));
  EXPECT_EQ(refusals().back(), (Refusal{"instagram", "none", {}}));

  // The login profile: its options go with the run and a refusal is charged to it.
  fs::create_directories(dir / "data" / "AuthProfile" / "EBWebView" / "Default");
  test::write_file(dir / "data" / "AuthProfile" / "EBWebView" / "Default" / "Cookies", "db");
  previews.get_gallery_post_preview("https://www.tiktok.com/@a/photo/1");
  // The browser option names the EBWebView folder, two levels above the cookie file, and no
  // --cookies file is passed along.
  EXPECT_EQ(gdl->runs().back(), utf8({"--simulate", "-j", "--cookies-from-browser",
                                      "edge:" + (dir / "data" / "AuthProfile" / "EBWebView").string(), "--",
                                      "https://www.tiktok.com/@a/photo/1"}));
  // No cookie text was given, so the refusal names the profile as its source and carries no
  // cookies.
  EXPECT_EQ(refusals().back(), (Refusal{"tiktok", kAuthSourceProfile, {}}));
}

TEST_F(GalleryPostsTest, AnXPostWithoutMediaIsTriedForItsQuotedPost) {
  std::string d = dir.path().string();
  // Answers with an image only when quoted=true is among the arguments and with an empty dump
  // otherwise, so an image in the record proves that the second attempt was made.
  test::FakeGalleryDl gdl(
      dir / "bin",
      R"(case "$*" in *quoted=true*) echo '[[3, "https://pbs/q.jpg", {"extension": "jpg", "num": 1}]]';; *) echo '[]';; esac)");

  const std::string x_post = "https://x.com/a/status/1";
  Json record = previews.get_gallery_post_preview(x_post, kJar);
  EXPECT_EQ(record["imageUrls"], Json::array({"https://pbs/q.jpg"}));
  EXPECT_EQ(record["imageNums"], Json::array({1}));
  auto seen = gdl.runs();
  ASSERT_EQ(seen.size(), 2u);
  // Four encoding arguments, four for --simulate, -j, --cookies and its file, then four for the
  // quoted option, "--" and the address.
  ASSERT_EQ(seen[1].size(), 12u);
  // The file name after --cookies differs from run to run, so the arguments before and after it
  // are compared and the name itself is skipped.
  EXPECT_EQ(Args(seen[1].begin() + 4, seen[1].begin() + 7), (Args{"--simulate", "-j", "--cookies"}));
  EXPECT_EQ(Args(seen[1].end() - 4, seen[1].end()), (Args{"-o", "quoted=true", "--", x_post}));

  Json empty = previews.get_gallery_post_preview("https://www.instagram.com/p/abc/");
  EXPECT_EQ(empty["ok"], true);
  EXPECT_EQ(empty["count"], 0);
  // Two runs for the X post and one for this one: an empty result from another site is accepted at
  // once.
  EXPECT_EQ(gdl.runs().size(), 3u);
}

TEST_F(GalleryPostsTest, BrokenOutputGivesTheBareFailureRecord) {
  auto gdl = scripted();
  for (const auto& [out, code] :
       std::vector<std::pair<std::string, int>>{{"", 0}, {"", 1}, {"not json", 0}, {"[", 0}}) {
    script(out, "[gallery-dl][error] boom", code);
    // The output and status are worked into the address to make each request a different one, so
    // no case can be answered from another's run.
    EXPECT_EQ(previews.get_gallery_post_preview("https://www.instagram.com/p/" + out + std::to_string(code)),
              gallery_preview_failure_record())
        << out;
  }
  // A failed run that printed a dump is read like any other.
  script(R"([[3, "https://i/1.jpg", {}]])", "", 4);
  // The status 4 does not matter here, because the dump could be read.
  EXPECT_EQ(previews.get_gallery_post_preview("https://www.instagram.com/p/z")["count"], 1);
  // A run that gave nothing is not remembered: the same post asked again runs again.
  script("", "", 0);
  EXPECT_EQ(previews.get_gallery_post_preview("https://www.instagram.com/p/again"), gallery_preview_failure_record());
  script(R"([[3, "https://i/1.jpg", {}]])");
  EXPECT_EQ(previews.get_gallery_post_preview("https://www.instagram.com/p/again")["count"], 1);
}

TEST_F(GalleryPostsTest, TimeLimitKillsTheRunAndRemovesTheCookieFile) {
  std::string d = dir.path().string();
  // The loop keeps the previous argument in order to catch the file name that follows --cookies,
  // and appends it to a list. The sleep of 30 seconds then outlasts the 300 ms limit by far.
  test::FakeGalleryDl gdl(dir / "bin", "prev=; for a; do [ \"$prev\" = --cookies ] && echo \"$a\" >> '" + d +
                                           "/jars'; prev=$a; done; sleep 30 & wait");
  previews.timeout = 300ms;
  Json timeout = gallery_preview_failure_record();
  timeout["error"] = "Timeout";
  EXPECT_EQ(previews.get_gallery_post_preview("https://x.com/a/status/1", kJar), timeout);
  // The count takes its limit as an argument, where the preview uses the timeout field set above.
  EXPECT_EQ(probe_gallery_count("https://x.com/a/status/1", kJar, false, 300ms),
            (Json{{"ok", false}, {"count", 0}, {"error", "Timeout"}}));
  EXPECT_EQ(gdl.runs().size(), 2u);  // no retry after a time-out

  std::string jars = test::read_file(dir / "jars");
  // Both names must be in the list, or the loop below could pass without having looked at a cookie
  // file.
  ASSERT_NE(jars.find("temp_cookies_preview_"), std::string::npos);
  ASSERT_NE(jars.find("temp_cookies_probe_"), std::string::npos);
  // Looks for the folder that held each cookie file: if it is gone, the file is gone with it.
  for (size_t b = 0, e = jars.find('\n'); e != std::string::npos; b = e + 1, e = jars.find('\n', b))
    EXPECT_FALSE(fs::exists(fs::path(jars.substr(b, e - b)).parent_path())) << jars;
}

TEST_F(GalleryPostsTest, CookieFilesArePrivateAndLiveForTheRun) {
  std::string d = dir.path().string();
  test::FakeGalleryDl gdl(dir / "bin", "prev=; for a; do if [ \"$prev\" = --cookies ]; then cp \"$a\" '" + d +
                                           "/copy'; echo \"$a\" > '" + d +
                                           "/name'; stat -c '%a' \"$a\" \"$(dirname \"$a\")\" > '" + d +
                                           "/modes'; fi; prev=$a; done; echo '[]'");
  for (const char* use : {"preview", "probe"}) {
    if (std::string(use) == "preview") previews.get_gallery_post_preview("https://www.instagram.com/p/a/", kJar);
    else probe_gallery_count("https://www.instagram.com/p/a/", kJar);
    EXPECT_EQ(test::read_file(dir / "copy"), kJar);
    std::string name = test::read_file(dir / "name");
    // Drops the newline that echo put after the name.
    name.pop_back();
    std::string file = fs::path(name).filename().string();
    EXPECT_TRUE(file.rfind(std::string("temp_cookies_") + use + "_", 0) == 0) << file;
    // Between the last underscore and ".txt" there are 32 characters, so a probe file has 18 + 5 +
    // 32 = 55 in all and a preview file 57.
    EXPECT_EQ(file.size(), std::string("temp_cookies__.txt").size() + std::string(use).size() + 32) << file;
    // First the file, then its folder: both are open to the owner alone.
    EXPECT_EQ(test::read_file(dir / "modes"), "600\n700\n");
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists(dir / "base"));  // nothing in the program's folder
  }
}

TEST_F(GalleryPostsTest, MissingGalleryDlRunsNothing) {
  // Points the program at a gallery-dl that does not exist, so no process can be started.
  test::ScopedEnv missing("VESK_GALLERY_DL_BIN", (dir / "no-such-gallery-dl").string());
  EXPECT_EQ(previews.get_gallery_post_preview("https://www.instagram.com/p/a/", kJar),
            gallery_preview_failure_record());
  // This failure carries neither an error text nor a signIn member, unlike a time-out, which says
  // "Timeout".
  EXPECT_EQ(probe_gallery_count("https://www.instagram.com/p/a/", kJar), (Json{{"ok", false}, {"count", 0}}));
}

TEST_F(GalleryPostsTest, CountsItemLinesAndSignInRefusals) {
  auto gdl = scripted();
  struct Case {
    std::string url, out, err;
    int code;
    Json expected;
    // How many times gallery-dl is expected to start for this one count.
    size_t runs;
  };
  const std::string ig = "https://www.instagram.com/p/abc/";
  const std::string x = "https://twitter.com/a/status/1";
  // Items outweigh a sign-in text: three files and "please log in" still give signIn false. A
  // non-zero status alone does not make the count fail. An X post with no items is tried again for
  // its quoted post, but not when the error already asks for a sign-in; "code 4031" is no such
  // error, hence its two runs.
  const Case cases[] = {
      {ig,
       "a.jpg\n  [indented]\n[log] line\n\n \n# b.jpg\n",
       "",
       0,
       {{"ok", true}, {"count", 3}, {"signIn", false}},
       1},
      {ig, "a.jpg\nb.jpg\nc.jpg\n", "please log in", 1, {{"ok", true}, {"count", 3}, {"signIn", false}}, 1},
      {ig,
       "[instagram][info] none\n",
       "HttpError: 403 Forbidden",
       4,
       {{"ok", true}, {"count", 0}, {"signIn", true}},
       1},
      {x, "", "401 Unauthorized", 0, {{"ok", true}, {"count", 0}, {"signIn", true}}, 1},
      {x, "", "code 4031", 0, {{"ok", true}, {"count", 0}, {"signIn", false}}, 2},
  };
  for (const auto& c : cases) {
    size_t before = gdl->runs().size();
    script(c.out, c.err, c.code);
    EXPECT_EQ(probe_gallery_count(c.url), c.expected) << c.out << c.err;
    auto seen = gdl->runs();
    ASSERT_EQ(seen.size() - before, c.runs) << c.err;
    EXPECT_EQ(seen[before], utf8({"--simulate", "--", c.url}));
    if (c.runs == 2) {
      // The retry is the same command with the quoted option put before "--".
      EXPECT_EQ(seen.back(), utf8({"--simulate", "-o", "quoted=true", "--", c.url}));
    }
  }
}

}  // namespace
}  // namespace vesk::jobs
