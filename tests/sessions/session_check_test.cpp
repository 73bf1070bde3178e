// The session check against a stand-in gallery-dl that records how it was
// run and answers with a chosen "-j" dump.
#include "app/sessions/session_check.h"

#include "app/sessions/cookie_sources.h"
#include "app/sessions/refused_sessions.h"
#include "app/sessions/sessions_index_reader.h"
#include "app/sessions/snapshot_intake.h"
#include "tests/sessions/sessions_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::cookie_line;
using test::read_file;
using test::write_file;

const std::string kJar = cookie_line(".instagram.com", "sessionid", "snap");
const std::string kWall = R"([[-1, {"error": "AbortExtraction", "message": "HTTP redirect to login page"}]])";
const std::string kMedia = R"([[2, {"id": 1}], [3, "https://cdn.test/a.jpg", {"extension": "jpg"}]])";

class SessionCheck : public test::SessionsWorld {
 protected:
  // The script copies the cookie file and its mode while it runs, because the file is gone once
  // the check returns. A file named "slow" beside it delays the answer by 5 seconds.
  SessionCheck() {
    write_file(tool,
               "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$d/args\"\n"
               "echo \"$PYTHONIOENCODING $PYTHONUTF8\" > \"$d/env\"\n"
               "prev=\n"
               "for a in \"$@\"; do\n"
               "  if [ \"$prev\" = --cookies ]; then cat \"$a\" > \"$d/jar\"; ls -l \"$a\" > \"$d/jar_mode\"; fi\n"
               "  prev=$a\n"
               "done\n"
               "[ -f \"$d/slow\" ] && sleep 5\n"
               "cat \"$d/answer\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    options.gallery_dl = tool;
    // Reads the flag at call time, so a test can open or close the window after the options are
    // built.
    options.login_window_open = [this] { return window_open; };
  }
  Json check(const Json& name = "instagram") { return verify_service_session(name, refused, options); }
  std::vector<std::string> args() {
    std::vector<std::string> lines;
    std::string text = read_file(bin / "args");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
  std::vector<fs::path> leftover_jars() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(private_tmp.path())) found.push_back(entry.path());
    return found;
  }

  // Must stay before `tmp_env`, whose initializer needs its path. As the temporary folder is
  // private to the test, whatever leftover_jars() finds was left by the check.
  test::TempDir private_tmp;
  test::ScopedEnv tmp_env{"TMPDIR", private_tmp.path().string()};
  fs::path bin = root / "bin";
  fs::path tool = bin / "gallery-dl";
  bool window_open = false;
  SessionCheckOptions options;
  RefusedSessions refused;
};

Json unavailable(const std::string& service, const std::string& reason, std::optional<Json> source = std::nullopt) {
  Json r = {{"ok", true}, {"service", service}, {"state", "unavailable"}};
  if (source) r["source"] = *source;
  r["reason"] = reason;
  return r;
}

TEST_F(SessionCheck, NoVerdictWithoutProbeToolWindowOrCookies) {
  EXPECT_EQ(check("vimeo"), unavailable("vimeo", "no_probe_for_service"));
  EXPECT_EQ(check(nullptr), unavailable("", "no_probe_for_service"));
  // Several obstacles hold at once, which pins the order: a missing gallery-dl is reported before
  // an open window, and an open window before the lack of cookies.
  window_open = true;
  options.gallery_dl = bin / "missing";
  EXPECT_EQ(check("Instagram"), unavailable("instagram", "gallery_dl_missing"));
  options.gallery_dl = tool;
  EXPECT_EQ(check(), unavailable("instagram", "login_window_open"));
  window_open = false;
  forget_detected_browser();
  EXPECT_EQ(check(), unavailable("instagram", "no_cookie_source", "AuthProfile"));
  EXPECT_FALSE(fs::exists(bin / "args"));  // gallery-dl never ran
}

TEST_F(SessionCheck, SnapshotCookiesGoInAPrivateFileThatIsGoneAfterwards) {
  ASSERT_TRUE(store_browser_session("instagram", kJar, "Firefox"));
  write_file(bin / "answer", kMedia);
  refused.add("instagram");
  EXPECT_EQ(check(), (Json{{"ok", true}, {"service", "instagram"}, {"state", "valid"}, {"source", "Firefox"}}));
  EXPECT_FALSE(refused.contains("instagram"));

  std::vector<std::string> a = args();
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ((std::vector<std::string>(a.begin(), a.begin() + 9)),
            (std::vector<std::string>{"-o", "output.stdout.encoding=utf-8", "-o", "output.stderr.encoding=utf-8",
                                      "--simulate", "-j", "--range", "1", "--cookies"}));
  EXPECT_TRUE(fs::path(a[9]).filename().string().starts_with("temp_cookies_probe_"));
  EXPECT_EQ(fs::path(a[9]).filename().string().size(), std::string("temp_cookies_probe_.txt").size() + 32);
  EXPECT_EQ(a[10], "https://www.instagram.com/explore/tags/photography/");
  EXPECT_EQ(read_file(bin / "jar"), kJar);
  EXPECT_TRUE(read_file(bin / "jar_mode").starts_with("-rw-------"));
  EXPECT_EQ(read_file(bin / "env"), "utf-8 1\n");
  EXPECT_TRUE(leftover_jars().empty());
}

TEST_F(SessionCheck, RefusalsAreChargedToTheCredentialThatWasSent) {
  const std::string other = cookie_line(".instagram.com", "sessionid", "other");
  ASSERT_TRUE(store_browser_session("instagram", kJar, "Firefox"));
  // A refusal next to a media link is a refusal.
  write_file(bin / "answer", "[" + kWall.substr(1, kWall.size() - 2) + ", " + kMedia.substr(1));
  EXPECT_EQ(check()["state"], "invalid");
  EXPECT_TRUE(refused.contains("instagram"));
  EXPECT_EQ(read_sessions_index()["instagram"]["firefox"]["revoked"], true);

  // With the login profile's cookies, no snapshot is revoked.
  ASSERT_TRUE(store_browser_session("instagram", other, "Chrome"));
  forget_detected_browser();
  write_file(home / ".mozilla" / "firefox" / "p.default" / "cookies.sqlite", "");
  // Only the file goes; the index entry stays. The Firefox snapshot is revoked and the Chrome one
  // has no file, so neither can be used and the check turns to the browser's own cookies. The
  // refusal then must not mark the Chrome entry, which was not sent.
  fs::remove(sessions_dir() / "instagram.chrome.bin");
  Json result = check();
  EXPECT_EQ(result["state"], "invalid");
  EXPECT_EQ(result["source"], "AuthProfile");
  EXPECT_EQ(args()[8], "--cookies-from-browser");
  EXPECT_EQ(args()[9], "firefox");
  EXPECT_EQ(read_sessions_index()["instagram"]["chrome"]["revoked"], false);
}

TEST_F(SessionCheck, AnswersWithoutAVerdict) {
  forget_detected_browser();
  write_file(home / ".mozilla" / "firefox" / "p.default" / "cookies.sqlite", "");
  struct Case {
    std::string answer, reason;
  };
  // "unreadable_response" means the output is not a JSON array, as with an object or no output at
  // all. "inconclusive" means a readable array that proves nothing: no entries, a link that is not
  // a web address, or an error such as a 500 that says nothing about the login.
  for (const auto& c :
       std::vector<Case>{{"[]", "inconclusive"},
                         {"{\"a\": 1}", "unreadable_response"},
                         {"", "unreadable_response"},
                         {"[[2, {}], [3, \"file:///x\"]]", "inconclusive"},
                         {"[[-1, {\"error\": \"HttpError\", \"message\": \"500\"}]]", "inconclusive"}}) {
    write_file(bin / "answer", c.answer);
    EXPECT_EQ(check(), unavailable("instagram", c.reason, "AuthProfile")) << c.answer;
  }
  // There is no "error" field here; the message alone is enough for a refusal.
  write_file(bin / "answer", "[[-1, {\"message\": \"401 Unauthorized\"}]]");
  EXPECT_EQ(check()["state"], "invalid");
  // Clears the refusal left by the 401, or the check after the timeout could not tell whether the
  // timeout had added one.
  refused.discard("instagram");

  // The 401 answer is still in place, but the script sleeps 5 seconds against a limit of 300 ms.
  // The timeout has to win, and a slow run must not count as a refusal.
  write_file(bin / "slow", "");
  options.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(check()["reason"], "timeout");
  EXPECT_FALSE(refused.contains("instagram"));
  // A folder at the tool's path is not reported as a missing gallery-dl, so the failure comes from
  // starting it. Only the prefix is compared, as the rest is the error's own text.
  fs::remove(tool);
  fs::create_directories(tool);  // exists, but cannot be run
  EXPECT_TRUE(check()["reason"].get<std::string>().starts_with("probe_failed: "));
}

// Reads dumps directly, without a process. The AbortExtraction error is a refusal even without a
// message, a link behind a "ytdl:" prefix counts as media, and a 3 entry with no link is
// inconclusive instead of an error.
TEST(SessionCheckAnswers, ReadProbeAnswer) {
  EXPECT_EQ(read_probe_answer(R"([[-1, {"error": "AbortExtraction"}]])").state, "invalid");
  EXPECT_EQ(read_probe_answer(R"([[3, "ytdl:https://v.test/x"]])").state, "valid");
  EXPECT_EQ(read_probe_answer(R"([[3]])").reason, "inconclusive");
  EXPECT_EQ(read_probe_answer("not json").reason, "unreadable_response");
}

}  // namespace
}  // namespace vesk
