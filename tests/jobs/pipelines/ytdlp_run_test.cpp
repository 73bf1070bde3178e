// The yt-dlp run builder: cookie sources, reused metadata, the runtime and
// extractor options, the allowlist, links after "--", and the private cookie
// files that never outlive their run.
#include "app/jobs/pipelines/ytdlp_run.h"

#include <gtest/gtest.h>

#include "app/jobs/engine/ytdlp_title_names.h"
#include "app/sessions/snapshot_intake.h"
#include "app/sites/command_tokenizers.h"
#include "app/sites/generic_title.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_store.h"
#include "app/tools/binaries.h"
#include "tests/jobs/pipeline_test_support.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Most cases only plan a run and inspect the plan. Those that start one must call wait_worker()
// before they read what the run recorded or sent.
class YtdlpRunTest : public PipelineTest {
 protected:
  // Fields other than these two keep their defaults. Planning with a jar already writes the
  // private cookie file, so it exists even when the plan is never run.
  YtdlpRunPlan plan_for(const std::string& args, std::optional<std::string> cookies = std::nullopt) {
    YtdlpRunRequest r;
    r.args = args;
    r.cookies_txt = std::move(cookies);
    return plan_ytdlp_run(*engine, r);
  }
  // The run's arguments after the title fix every run starts with.
  static Args tokens(const YtdlpRunPlan& p) {
    Args all = parse_args_posix(p.text);
    const Args& fix = generic_title_args();
    // The size check has to come first, since std::equal reads as many elements of `all` as `fix`
    // has. Without a full match the list is returned whole, so a lost title fix shows up as a
    // mismatch.
    if (all.size() >= fix.size() && std::equal(fix.begin(), fix.end(), all.begin()))
      all.erase(all.begin(), all.begin() + static_cast<long>(fix.size()));
    return all;
  }
  // Expected in the plans here that carry no cookie option and absent from those that do.
  static const Args& sabr() { return kYoutubeSabrExtractorArgs; }
  static Args cat(std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  // One cookie in Netscape format: domain, subdomain flag, path, secure flag, expiry, name and
  // value, separated by tabs. Expiry 0 marks a session cookie. The value is the same for each jar,
  // so a test can look for "secret" to find a leaked cookie.
  std::string jar(const std::string& domain, const std::string& name) const {
    return "# Netscape HTTP Cookie File\n" + domain + "\tTRUE\t/\tTRUE\t0\t" + name + "\tsecret\n";
  }
};

TEST_F(YtdlpRunTest, NoCookiesOfAnyKind) {
  YtdlpRunPlan p = plan_for(R"(-f "bv*+ba/b" -o "/o/%(title)s.%(ext)s" "https://media.test/v/1")");
  EXPECT_EQ(p.program, ytdlp);
  // The title loses its invisible characters before it names the file.
  Args cleaning = {"--replace-in-metadata", "title", invisible_characters_pattern(), ""};
  // Compared in full instead of through tokens(): the output template names the title, so the
  // cleaning step stands ahead of the title fix and tokens() would find no match at the front. The
  // plans checked through tokens() have no title in their templates. The order matters as well,
  // with the page's own options after the added ones.
  EXPECT_EQ(parse_args_posix(p.text),
            cat({cleaning,
                 generic_title_args(),
                 sabr(),
                 {"-f", "bv*+ba/b", "-o", "/o/%(title)s.%(ext)s", "--", "https://media.test/v/1"}}));
  EXPECT_EQ(p.options.auth_source, "none");
  // No private file was written, so there is none for the run to delete.
  EXPECT_EQ(p.options.cleanup_cookies_path, std::nullopt);
  // A plain run is the whole job: the whole bar, its files announced, its end sent.
  EXPECT_EQ(p.options.progress_range, (std::pair<double, double>{0, 100}));
  EXPECT_TRUE(p.options.announce_outputs);
  EXPECT_TRUE(p.options.signal_completion);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(YtdlpRunTest, RuntimeOptionOnlyForAYtdlpThatKnowsIt) {
  // Makes the test's yt-dlp accept the option. Without this setting, as in the case above, the
  // plan leaves "--js-runtimes" out.
  plan(Json{{"knows_js_runtimes", true}});
  YtdlpRunPlan p = plan_for("-f b https://media.test/v/1");
  EXPECT_EQ(tokens(p),
            cat({sabr(), {"--js-runtimes", js_runtimes_value(), "-f", "b", "--", "https://media.test/v/1"}}));
}

TEST_F(YtdlpRunTest, ARunRefusingTheRuntimeOptionRunsAgainWithoutIt) {
  // The first answer said yes (a yt-dlp replaced since, say); the run itself says no.
  plan(Json{{"knows_js_runtimes", true}});
  // The plan must be built before the setting changes, so that its text already holds the option
  // that the program then refuses.
  YtdlpRunPlan p = plan_for("-f b https://media.test/v/1");
  plan(Json::object());
  ASSERT_EQ(engine->run_command(p.program, p.text, p.options), (Json{{"ok", true}}));
  wait_worker();
  std::vector<Json> seen = runs();
  ASSERT_EQ(seen.size(), 1u);  // the refused try stops before it records anything
  Args argv = seen[0]["args"].get<Args>();
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "--js-runtimes"), argv.end());
  EXPECT_TRUE(has_log_line("[Retry] This yt-dlp does not know --js-runtimes - running again without it."));
  // One completion for two tries: the refused one must not tell the page that the job failed.
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  // The earlier yes must not outlive the refusal, or later plans would add the option again.
  EXPECT_FALSE(ytdlp_accepts_js_runtimes(ytdlp));
}

TEST_F(YtdlpRunTest, ExtensionCookiesGoToAPrivateFile) {
  std::string cookies = jar(".media.test", "sid");
  YtdlpRunPlan p = plan_for("-f b https://media.test/v/1", cookies);
  ASSERT_TRUE(p.options.cleanup_cookies_path);
  fs::path file = *p.options.cleanup_cookies_path;
  EXPECT_EQ(file.filename().string().rfind("temp_cookies_ext_", 0), 0u);
  // 17 characters of prefix, 32 that tell the files apart and a four-character ending, 53 in all.
  EXPECT_EQ(file.filename().string().size(), std::string("temp_cookies_ext_").size() + 32 + 4);
  EXPECT_EQ(test::read_file(file), cookies);
  // Cookies are login secrets, so the file is 0600 and its folder 0700, closed to other users.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir / "base" / file.filename()));
  // "--cookies" keeps the extractor arguments out.
  EXPECT_EQ(tokens(p), (Args{"--cookies", file.string(), "-f", "b", "--", "https://media.test/v/1"}));
  EXPECT_EQ(p.options.auth_source, "explicit");
  EXPECT_EQ(log_lines(), Args{"[Auth] Using fresh cookies from the browser extension"});
  // The plan is never run, so no run deletes the file and the test has to.
  fs::remove(file);
}

TEST_F(YtdlpRunTest, SyncedBrowserSession) {
  // The request itself brings no cookies. The link's site leads to the session stored under
  // "instagram", which then travels in a private file just like a jar from the extension.
  ASSERT_TRUE(store_browser_session("instagram", jar(".instagram.com", "sessionid"), "firefox"));
  YtdlpRunPlan p = plan_for(R"(-o "/o/x.%(ext)s" "https://www.instagram.com/p/abc/")");
  ASSERT_TRUE(p.options.cleanup_cookies_path);
  EXPECT_EQ(tokens(p), (Args{"--cookies", *p.options.cleanup_cookies_path, "-o", "/o/x.%(ext)s", "--",
                             "https://www.instagram.com/p/abc/"}));
  EXPECT_NE(test::read_file(*p.options.cleanup_cookies_path).find("sessionid"), std::string::npos);
  EXPECT_EQ(p.options.auth_source, "browser");
  EXPECT_EQ(log_lines(), Args{"[Auth] Using the browser session synced by the extension"});
  fs::remove(*p.options.cleanup_cookies_path);
}

TEST_F(YtdlpRunTest, LoginProfileAndDetectedBrowser) {
  test::write_file(dir / "home" / ".mozilla" / "firefox" / "p.default" / "cookies.sqlite", "");
  // Detection remembers its answer, so it is cleared once the Firefox profile exists. Otherwise a
  // result from before could still count.
  forget_detected_browser();
  YtdlpRunPlan browser = plan_for("-f b https://media.test/v/1");
  EXPECT_EQ(tokens(browser), (Args{"--cookies-from-browser", "firefox", "-f", "b", "--", "https://media.test/v/1"}));
  EXPECT_EQ(browser.options.auth_source, "authprofile");
  EXPECT_TRUE(log_lines().empty());

  // The Firefox profile is still in place, so this half shows that the login profile wins over a
  // detected browser. Both report "authprofile", and only the log line and the option's value tell
  // them apart.
  fs::create_directories(auth_profile_dir() / "EBWebView" / "Default");
  test::write_file(auth_profile_dir() / "EBWebView" / "Default" / "Cookies", "db");
  YtdlpRunPlan profile = plan_for("-f b https://media.test/v/1");
  EXPECT_EQ(tokens(profile), (Args{"--cookies-from-browser", "edge:" + auth_profile_browser_dir().string(), "-f", "b",
                                   "--", "https://media.test/v/1"}));
  EXPECT_EQ(profile.options.auth_source, "authprofile");
  EXPECT_EQ(log_lines(), Args{"[Auth] Using Custom Login Profile for cookies"});
}

// A jar is handed in too, but the option in the command wins: the jar is not written to a file,
// and no second cookie source is added that could conflict with the first.
TEST_F(YtdlpRunTest, CallersOwnCookieOptionIsKept) {
  std::string cookies = jar(".media.test", "sid");
  YtdlpRunPlan p = plan_for("--cookies-from-browser chrome -f b https://media.test/v/1", cookies);
  EXPECT_EQ(tokens(p), (Args{"--cookies-from-browser", "chrome", "-f", "b", "--", "https://media.test/v/1"}));
  EXPECT_EQ(p.options.cleanup_cookies_path, std::nullopt);
  EXPECT_EQ(p.options.auth_source, "explicit");
}

TEST_F(YtdlpRunTest, CachedMetadataReplacesTheOnlyLink) {
  const std::string url = "https://media.test/v/1";
  std::string line = R"({"id": "v1", "title": "One", "webpage_url": ")" + url +
                     R"(", "formats": [{"url": "https://cdn.test/v1.mp4"}]})";
  // Stored under "anon" because the plan below has no cookies, and the cache keeps signed-in
  // lookups apart by their tag.
  ASSERT_EQ(store_url_info_json(url, line, "anon").size(), 1u);
  YtdlpRunPlan p = plan_for(R"(-f b -o "/o/x" ")" + url + "\"");
  Args t = tokens(p);
  // The six are "-f", "b", "-o", "/o/x", "--load-info-json" and its file. The option therefore
  // sits at offset 4, and neither the link nor a "--" is left.
  ASSERT_EQ(t.size(), sabr().size() + 6) << p.text;
  EXPECT_EQ(t[sabr().size() + 4], "--load-info-json");
  EXPECT_EQ(fs::path(t.back()).parent_path(), fs::path(dir / "data" / "cache" / "info_json"));
  // The command no longer holds the link, so the plan keeps it, with the cache key, as the way
  // back should the cached metadata fail.
  EXPECT_EQ(p.options.info_json_fallback_url, url);
  EXPECT_TRUE(p.options.info_json_fallback_key && p.options.info_json_fallback_key->rfind("u-", 0) == 0);
  EXPECT_EQ(log_lines(),
            Args{"[Info cache] Reusing the metadata already extracted for this video (no second extraction)."});

  // Never with two links, "--yes-playlist", or several playlist items.
  for (const std::string& text : {"-f b " + url + " https://media.test/v/2", "--yes-playlist " + url,
                                  "--playlist-items 1,2 " + url, "--playlist-items 3 --playlist-items 3 " + url})
    EXPECT_EQ(plan_for(text).options.info_json_fallback_url, std::nullopt) << text;
}

TEST_F(YtdlpRunTest, CachedMetadataOfASignedInLookupHoldsNoCookieAndTheRunBringsItsOwn) {
  const std::string url = "https://media.test/v/1";
  std::string cookies = jar(".media.test", "sid");
  // What yt-dlp prints for a run with cookies: the header in the record and
  // in each format, and the format's own cookie field.
  std::string line =
      R"({"id": "v1", "title": "One", "webpage_url": ")" + url +
      R"(", "http_headers": {"User-Agent": "ua", "Cookie": "sid=secret"}, "formats": [{"url": )"
      R"("https://cdn.test/v1.mp4", "http_headers": {"cookie": "sid=secret"}, "cookies": "sid=secret"}]})";
  std::string args = R"(-f b -o "/o/x" ")" + url + "\"";
  // Stored under the tag of a run with this jar, as the lookup stores it.
  ASSERT_EQ(store_url_info_json(url, line, info_json_auth_tag_for({"--cookies /c.txt " + args}, cookies)).size(), 1u);

  // The same jar gives the same tag as the stored entry. A plan without it would look under
  // another tag.
  YtdlpRunPlan p = plan_for(args, cookies);
  Args t = tokens(p);
  auto load = std::find(t.begin(), t.end(), "--load-info-json");
  ASSERT_NE(load, t.end()) << p.text;
  std::string cached = test::read_file(*(load + 1));
  // All three places in the printed record carry the same cookie value, so one search covers them.
  EXPECT_EQ(cached.find("secret"), std::string::npos) << cached;
  Json record = Json::parse(cached);
  // Only the cookie header goes and "User-Agent" stays. The name is matched in any letter case:
  // "Cookie" here, "cookie" in the format below, whose headers end up as an empty object.
  EXPECT_EQ(record["http_headers"], (Json{{"User-Agent", "ua"}}));
  EXPECT_EQ(record["formats"][0], (Json{{"url", "https://cdn.test/v1.mp4"}, {"http_headers", Json::object()}}));
  EXPECT_EQ(fs::status(*(load + 1)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The download passes its own cookie source as it would without the cache.
  auto cookie_file = std::find(t.begin(), t.end(), "--cookies");
  ASSERT_NE(cookie_file, t.end()) << p.text;
  // Name, tab and value is how the jar writes a cookie, so this one comes from the run's own file
  // and not from the cached record.
  EXPECT_NE(test::read_file(*(cookie_file + 1)).find("sid\tsecret"), std::string::npos);
}

TEST_F(YtdlpRunTest, PagesOptionsOutsideTheAllowlistAreRefused) {
  std::string cookies = jar(".media.test", "sid");
  struct Case {
    std::string args;
    std::string flag;
  } cases[] = {
      {R"(-o "/o/x" "https://media.test/a" --exec "touch /tmp/pwned" "")", "--exec"},
      {R"(-o "/o/x" "https://media.test/a" --ffmpeg-location "/tmp/evil" "")", "--ffmpeg-location"},
      {R"(-o "/o/x" "https://media.test/a" -o "/home/u/.bashrc" "")", "-o"},
  };
  for (const auto& c : cases) {
    // Drops the messages of the previous row, so the exact comparisons below see one refusal only.
    page.clear();
    YtdlpRunRequest r;
    r.args = c.args;
    r.cookies_txt = cookies;
    EXPECT_EQ(run_ytdlp(*engine, r), (Json{{"ok", false}, {"error", "unsafe option blocked"}})) << c.args;
    EXPECT_EQ(log_lines(), Args{"ERROR: blocked unsafe download option '" + c.flag +
                                "'. The URL or a field likely contains a stray quote (\")."});
    // No program was started, yet the page still gets a failed completion, without which it would
    // wait for a job that never ends.
    EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
    EXPECT_NE(log_text().find("Blocked injected yt-dlp option: " + c.flag), std::string::npos);
  }
  // A pipeline's fetch (no completion of its own) is refused silently for the page.
  page.clear();
  YtdlpRunRequest r;
  r.args = cases[0].args;
  r.signal_completion = false;
  EXPECT_EQ(run_ytdlp(*engine, r)["ok"], false);
  EXPECT_TRUE(completions().empty());
  EXPECT_TRUE(runs().empty());
  // Each refused request brought a jar, so a cookie file written before the check would be found
  // here.
  EXPECT_TRUE(files_starting(dir / "tmp", "temp_cookies_").empty());
}

TEST_F(YtdlpRunTest, RunGetsItsCookieFileAndTheLinkAfterDoubleDash) {
  std::string cookies = jar(".media.test", "sid");
  YtdlpRunRequest r;
  r.args = R"(-f b -o "/o/%(title)s.%(ext)s" "https://media.test/v/1")";
  r.cookies_txt = cookies;
  ASSERT_EQ(run_ytdlp(*engine, r), (Json{{"ok", true}}));
  wait_worker();
  std::vector<Json> seen = runs();
  ASSERT_EQ(seen.size(), 1u);
  Args argv = seen[0]["args"].get<Args>();
  EXPECT_EQ(Args(argv.end() - 2, argv.end()), (Args{"--", "https://media.test/v/1"}));
  // Recorded by the program while it ran: the file was there, private and complete. The last check
  // of this test shows that it is gone once the run has ended.
  EXPECT_EQ(seen[0]["cookie_file"], (Json{{"exists", true}, {"mode", "0o600"}, {"text", cookies}}));
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  EXPECT_TRUE(files_starting(dir / "tmp", "temp_cookies_").empty());
}

TEST_F(YtdlpRunTest, CookieFileGoesWhenTheLauncherRefuses) {
  YtdlpRunRequest r;
  // Such text cannot be split into arguments, so the run fails at the launcher, after the
  // allowlist. The reply is a bare false, without the "error" entry of a blocked option.
  r.args = R"(-f b "https://media.test/v/1)";  // no closing quote
  r.cookies_txt = jar(".media.test", "sid");
  EXPECT_EQ(run_ytdlp(*engine, r), (Json{{"ok", false}}));
  EXPECT_TRUE(has_log_line("ERROR parsing args: No closing quotation"));
  // No worker ran that could have deleted the file, so the refusal itself has to clean up.
  EXPECT_TRUE(files_starting(dir / "tmp", "temp_cookies_").empty());
  EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace vesk::jobs
