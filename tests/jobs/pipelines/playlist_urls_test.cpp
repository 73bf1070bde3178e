// Playlist listing and the extension's count probe, with a stand-in yt-dlp.
#include "app/jobs/pipelines/playlist_urls.h"

#include <gtest/gtest.h>

#include "app/sessions/snapshot_intake.h"
#include "app/tools/binaries.h"
#include "tests/jobs/pipeline_test_support.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The duration is a whole number here and comes back as 12.0. The second listing has none and
// gives 0.0, and the thumbnail both lack becomes an empty string.
const char* kListing = R"({"url": "https://media.test/v/1", "id": "v1", "title": "One", "duration": 12})";
const char* kListing2 = R"({"url": "https://media.test/v/2", "id": "v2", "title": "Two"})";

class PlaylistTest : public PipelineTest {
 protected:
  // One cookie line in the Netscape format, whose seven fields must be separated by tabs: domain,
  // subdomain flag, path, secure flag, expiry, name and value.
  std::string jar(const std::string& domain, const std::string& name) const {
    return "# Netscape HTTP Cookie File\n" + domain + "\tTRUE\t/\tTRUE\t0\t" + name + "\tsecret\n";
  }
  static Args argv_of(const Json& run) { return run["args"].get<Args>(); }
  // Either option counts, so the check holds for a cookie file as well as for cookies read from a
  // browser.
  static bool has_cookies(const Json& run) {
    Args a = argv_of(run);
    return std::find(a.begin(), a.end(), "--cookies") != a.end() ||
           std::find(a.begin(), a.end(), "--cookies-from-browser") != a.end();
  }
};

TEST_F(PlaylistTest, ListingInOrderWithTheRunsArguments) {
  plan({{"lines", {kListing, "[generic] not json", kListing2}}});
  Json r = get_playlist_urls("https://media.test/list");
  // The line that is not JSON is skipped without failing the listing or disturbing the order.
  EXPECT_EQ(r.dump(),
            R"({"ok":true,"urls":["https://media.test/v/1","https://media.test/v/2"],)"
            R"("entries":[{"url":"https://media.test/v/1","id":"v1","title":"One","duration":12.0,"thumbnail":""},)"
            R"({"url":"https://media.test/v/2","id":"v2","title":"Two","duration":0.0,"thumbnail":""}]})");
  std::vector<Json> seen = runs();
  ASSERT_EQ(seen.size(), 1u);
  // The double dash ends the options, so the link after it can only be read as a link.
  EXPECT_EQ(argv_of(seen[0]),
            (Args{"--encoding", "utf-8", "--flat-playlist", "--dump-json", "--no-warnings", "--extractor-args",
                  "youtube:player_client=default,visionos", "--", "https://media.test/list"}));
  EXPECT_EQ(seen[0]["cwd"], (dir / "base").string());
}

// The stored session goes to the first run as a private file. When that run fails, a second one
// without cookies follows; here it fails too, and the error is reported without its ERROR prefix,
// extractor name and id.
TEST_F(PlaylistTest, SnapshotCookiesOnTheFirstRunOnly) {
  ASSERT_TRUE(store_browser_session("instagram", jar(".instagram.com", "sessionid"), "firefox"));
  plan({{"exit", 1}, {"errors", {"ERROR: [Instagram] abc: cookies are no longer valid"}}});
  Json r = get_playlist_urls("https://www.instagram.com/someone/");
  std::vector<Json> seen = runs();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0]["cookie_file"]["exists"]);
  EXPECT_EQ(seen[0]["cookie_file"]["mode"], "0o600");
  EXPECT_FALSE(has_cookies(seen[1]));
  EXPECT_EQ(
      r.dump(),
      R"({"ok":false,"error":"Failed to extract playlist URLs: cookies are no longer valid","urls":[],"entries":[]})");
  // The cookie file must be gone even though both runs failed.
  EXPECT_TRUE(files_starting(dir.path(), "temp_cookies_pl_").empty());
}

TEST_F(PlaylistTest, FallbacksAndBlocks) {
  // Default cookie source: the detected browser.
  test::write_file(dir / "home" / ".mozilla" / "firefox" / "p.default" / "cookies.sqlite", "");
  // Detection has to run again now that the profile exists; a result kept from before would leave
  // the first run without browser cookies.
  forget_detected_browser();

  // Two runs mean one with cookies and one repeat without. The first row repeats despite a listing
  // and a clean exit, because of the warning, and the link still appears once in the result. Only
  // the bot check on YouTube adds the blocked key.
  struct Case {
    const char* name;
    const char* url;
    Json plan;
    size_t runs;
    const char* result;
  } cases[] = {
      {"challenge failure on a successful first run is repeated",
       "https://media.test/list",
       {{"lines", {kListing}}, {"errors", {"WARNING: [youtube] n challenge solving failed"}}},
       2,
       R"({"ok":true,"urls":["https://media.test/v/1"],)"
       R"("entries":[{"url":"https://media.test/v/1","id":"v1","title":"One","duration":12.0,"thumbnail":""}]})"},
      {"a YouTube bot check is a block, never repeated",
       "https://www.youtube.com/playlist?list=PL1",
       {{"exit", 1}, {"errors", {"ERROR: [youtube] x: Sign in to confirm you're not a bot"}}},
       1,
       R"({"ok":false,"error":"Failed to extract playlist URLs: Sign in to confirm you're not a bot",)"
       R"("blocked":"bot_check","urls":[],"entries":[]})"},
      {"a rate limit elsewhere is no block",
       "https://media.test/list",
       {{"exit", 1}, {"errors", {"ERROR: [generic] HTTP Error 429: Too Many Requests"}}},
       2,
       R"({"ok":false,"error":"Failed to extract playlist URLs: HTTP Error 429: Too Many Requests","urls":[],"entries":[]})"},
      {"an empty listing is no failure",
       "https://media.test/list",
       {{"lines", {"", "  "}}},
       1,
       R"({"ok":true,"urls":[],"entries":[]})"},
  };
  for (const auto& c : cases) {
    // The log gathers runs, so it is cleared for each case; otherwise the two runs of the first
    // row would make the second row count three instead of one.
    fs::remove(dir / "ytdlp.log");
    plan(c.plan);
    EXPECT_EQ(get_playlist_urls(c.url).dump(), c.result) << c.name;
    std::vector<Json> seen = runs();
    // Stops the test here on a wrong count, before the indexing below could reach past the end.
    ASSERT_EQ(seen.size(), c.runs) << c.name;
    EXPECT_TRUE(has_cookies(seen[0])) << c.name;
    if (c.runs == 2) {
      EXPECT_FALSE(has_cookies(seen[1])) << c.name;
    }
  }
}

// Both functions must turn these links down before starting any command, each with its own error
// text. The list covers an option in place of a link, other schemes, a blank, quotes, a control
// character, a missing host and a link of 2056 characters.
TEST_F(PlaylistTest, RefusedAndMissing) {
  const std::string refused[] = {"--exec=touch /tmp/x",
                                 "file:///etc/passwd",
                                 "https://media.test/a b",
                                 "https://media.test/\"x",
                                 "https://media.test/\x01",
                                 "https://" + std::string(2048, 'a'),
                                 "http://",
                                 "ftp://media.test/x",
                                 "https://media.test/'x"};
  for (const std::string& url : refused) {
    EXPECT_EQ(get_playlist_urls(url).dump(), R"({"ok":false,"error":"Invalid playlist link","urls":[],"entries":[]})")
        << url;
    EXPECT_EQ(probe_playlist_count(url).dump(), R"({"ok":false,"count":0,"error":"Invalid link"})") << url;
  }
  EXPECT_TRUE(runs().empty());
  // The scheme may be in capitals, and a link of 2019 characters is still accepted.
  EXPECT_EQ(get_playlist_urls("HTTPS://media.test/" + std::string(2000, 'a'))["ok"], true);

  PlaylistRunOptions missing{(dir / "none" / "yt-dlp").string(), {}};
  EXPECT_EQ(get_playlist_urls("https://media.test/list", missing).dump(),
            R"({"ok":false,"error":"yt-dlp executable not found","urls":[],"entries":[]})");
  // Unlike the listing, the probe gives no error text when the program is missing.
  EXPECT_EQ(probe_playlist_count("https://media.test/list", std::nullopt, missing).dump(), R"({"ok":false,"count":0})");
}

TEST_F(PlaylistTest, TimeOutEndsTheCommandWithoutASecondRun) {
  plan({{"sleep", 30}});
  // Long enough for the stand-in (a Python program) to start and note its
  // run on a loaded machine.
  Json r = get_playlist_urls("https://media.test/list", {{}, std::chrono::seconds(3)});
  EXPECT_EQ(r.dump(), R"({"ok":false,"error":"Command timed out after 3 seconds","urls":[],"entries":[]})");
  // Has to be checked before the probe below, which starts a command of its own. A timeout is not
  // repeated, unlike other failures.
  EXPECT_EQ(runs().size(), 1u);
  // Cookie text is passed so that a file exists when the time runs out; the check after this shows
  // it is removed on that path too. Its shorter prefix also matches the probe's files.
  EXPECT_EQ(probe_playlist_count("https://media.test/list", "x\ty", {{}, std::chrono::milliseconds(800)}).dump(),
            R"({"ok":false,"count":0,"error":"Timeout"})");
  EXPECT_TRUE(files_starting(dir.path(), "temp_cookies_pl_").empty());
}

TEST_F(PlaylistTest, ProbeCountsWhatYtdlpPrints) {
  plan({{"lines", {"[generic] Extracting URL: x", "https://media.test/v/1", "", "  [x]  ", "https://media.test/v/2"}}});
  std::string cookies = jar(".media.test", "sid");
  // Of the five lines, the one opening with a bracket and the empty one are left out. The indented
  // bracket line does count, which makes three.
  EXPECT_EQ(probe_playlist_count("https://media.test/list", cookies).dump(),
            R"({"ok":true,"count":3,"first":"https://media.test/v/1"})");
  std::vector<Json> seen = runs();
  ASSERT_EQ(seen.size(), 1u);
  Args argv = argv_of(seen[0]);
  // Seven leading arguments, the cookie file's path, the double dash and the link.
  ASSERT_EQ(argv.size(), 10u);
  EXPECT_EQ(Args(argv.begin(), argv.begin() + 7),
            (Args{"--encoding", "utf-8", "--flat-playlist", "--no-warnings", "--print", "%(url)s", "--cookies"}));
  EXPECT_EQ(fs::path(argv[7]).filename().string().rfind("temp_cookies_pl_probe_", 0), 0u);
  EXPECT_EQ(Args(argv.end() - 2, argv.end()), (Args{"--", "https://media.test/list"}));
  EXPECT_EQ(seen[0]["cookie_file"]["text"], cookies);
  EXPECT_EQ(seen[0]["utf8"], "1");
  EXPECT_TRUE(files_starting(dir.path(), "temp_cookies_pl_probe_").empty());

  // The exit code does not decide the result: a failed run that printed nothing is reported as ok,
  // with a count of zero and a null first link.
  plan({{"lines", Json::array()}, {"exit", 1}});
  EXPECT_EQ(probe_playlist_count("https://media.test/list").dump(), R"({"ok":true,"count":0,"first":null})");
}

}  // namespace
}  // namespace vesk::jobs
