/*
 * Puts cookie snapshots, a login profile and browser databases in place and checks which of them
 * is chosen as the source of cookies for a link. One table covers the choice by link and
 * permission, another the detection of a browser by its folders; smaller tests cover the arguments
 * built from the result and the temporary file a jar is written to. The detected browser is
 * remembered for the whole process, so the fixture forgets it around every test, and a browser's
 * files must exist before the first question is asked.
 */
#include "app/sessions/cookie_sources.h"

#include "app/sessions/snapshot_intake.h"
#include "app/sessions/temp_cookie_file.h"
#include "tests/sessions/sessions_fixture.h"

namespace vesk {

// Lets googletest print a source as JSON when a comparison fails. It is found by
// argument-dependent lookup in the namespace of CookieSource, so it has to stay outside the
// unnamed namespace below.
void PrintTo(const CookieSource& source, std::ostream* out) { *out << source.to_json().dump(); }

namespace {

namespace fs = std::filesystem;
using test::cookie_line;
using test::ScopedEnv;
using test::write_file;

class CookieSources : public test::SessionsWorld {
 protected:
  // Forgotten at both ends: before, in case another test in this process has already asked, and
  // after, so that a Firefox made here is not reported to the next test.
  CookieSources() { forget_detected_browser(); }
  ~CookieSources() override { forget_detected_browser(); }

  // The contents are no real database and Firefox's file is even empty: choosing a source depends
  // on the files being there and does not read them.
  void add_login_profile() { write_file(profile_dir() / "EBWebView" / "Cookies", "db"); }
  void add_firefox() { write_file(home / ".mozilla" / "firefox" / "p.default" / "cookies.sqlite", ""); }
  // The form yt-dlp takes for --cookies-from-browser: the browser's name, a colon and the profile
  // folder.
  std::string profile_spec() const { return "edge:" + (profile_dir() / "EBWebView").string(); }
};

// The two jars differ, so a snapshot taken from the wrong service would show up in the comparison.
const std::string kJar = cookie_line(".instagram.com", "sessionid", "snap");
const std::string kYoutubeJar = cookie_line(".youtube.com", "SID", "snap");
constexpr const char* kInsta = "https://www.instagram.com/p/abc/";
constexpr const char* kYoutube = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// Both snapshots and Firefox are there for the whole table and only the profile comes and goes. A
// row that expects "none" therefore means that available sources were passed over, not that there
// were none.
TEST_F(CookieSources, SelectionOrderForEveryKindOfLink) {
  ASSERT_TRUE(store_browser_session("instagram", kJar, "Chrome"));
  ASSERT_TRUE(store_browser_session("youtube", kYoutubeJar, "Chrome"));
  add_firefox();

  struct Case {
    const char* what;
    std::optional<std::string> target, text;
    bool session, anonymous, profile;
    CookieSource expected;
  };
  // The last field still varies when no source is chosen: a caller's text that YouTube does not
  // accept leaves "explicit", no text leaves "none".
  const auto none = [](const char* auth) { return CookieSource{"none", std::nullopt, std::nullopt, auth}; };
  const CookieSource explicit_text{"explicit", "mine", std::nullopt, "explicit"};
  const CookieSource snapshot{"snapshot", kJar, std::nullopt, "browser"};
  const CookieSource yt_snapshot{"snapshot", kYoutubeJar, std::nullopt, "browser"};
  const CookieSource browser{"browser", std::nullopt, "firefox", "authprofile"};
  const CookieSource profile{"profile", std::nullopt, profile_spec(), "authprofile"};
  // For Instagram the order is text, snapshot, profile, browser. YouTube takes only the profile
  // when signed in, and when anonymous only the text and then the snapshot, with the profile
  // ignored. Firefox is never its answer.
  const std::vector<Case> cases = {
      {"caller's text first", kInsta, "mine", true, false, true, explicit_text},
      {"snapshot next", kInsta, std::nullopt, true, false, true, snapshot},
      {"empty text counts as none", kInsta, "", true, false, false, snapshot},
      {"no snapshot allowed: profile", kInsta, std::nullopt, false, false, true, profile},
      {"no snapshot allowed, no profile: browser", kInsta, std::nullopt, false, false, false, browser},
      {"other site: browser", "https://example.com/v", std::nullopt, true, false, false, browser},
      {"no link at all", std::nullopt, std::nullopt, true, false, false, browser},
      {"youtube signed in: profile only", kYoutube, "mine", true, false, true, profile},
      {"youtube never takes a browser", kYoutube, "mine", true, false, false, none("explicit")},
      {"youtube never takes a browser 2", kYoutube, std::nullopt, true, false, false, none("none")},
      {"youtube anonymous: text", kYoutube, "mine", true, true, true, explicit_text},
      {"youtube anonymous: snapshot", kYoutube, std::nullopt, true, true, true, yt_snapshot},
      {"youtube anonymous: nothing else", kYoutube, std::nullopt, false, true, true, none("none")},
      // Found anywhere in the text, but the service is read only from a text that begins with the link.
      {"youtube link inside another link", std::string("https://e.com/?u=") + kYoutube, std::nullopt, true, true, true,
       none("none")},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each row starts without a profile; one left by the row before would be chosen ahead of the
    // browser.
    fs::remove_all(profile_dir(), ec);
    if (c.profile) add_login_profile();
    // The views borrow from c, which outlives the call. An unset field stays unset, so an empty
    // text and no text reach the choice as different inputs.
    std::optional<std::string_view> target, text;
    if (c.target) target = *c.target;
    if (c.text) text = *c.text;
    EXPECT_EQ(select_cookie_source(target, text, c.session, c.anonymous), c.expected) << c.what;
  }
}

TEST_F(CookieSources, CookieSourceRecordKeepsItsKeyOrder) {
  // Compared as text, so that the order of the keys counts, and absent values are written as null
  // rather than left out.
  Json record = CookieSource{"profile", std::nullopt, "edge:/p", "authprofile"}.to_json();
  EXPECT_EQ(record.dump(),
            R"({"kind":"profile","cookies_txt":null,"browser_spec":"edge:/p","auth_source":"authprofile"})");
}

TEST_F(CookieSources, LoginProfileIsARegularCookiesFile) {
  // The flag in the pair tells whether the arguments name the login profile. It is false here,
  // where there are none, and also for a detected browser.
  EXPECT_EQ(get_default_cookie_args(), (std::pair<std::vector<std::string>, bool>{{}, false}));
  fs::create_directories(profile_dir() / "EBWebView" / "Cookies");  // a folder, not a database
  EXPECT_FALSE(auth_profile_has_cookies());
  // The folder called Cookies is still there, so the search must step over it and go on to
  // Default. The arguments below nevertheless name EBWebView and not the subfolder.
  write_file(profile_dir() / "EBWebView" / "Default" / "Cookies", "db");
  EXPECT_EQ(find_auth_profile_cookie_db(), profile_dir() / "EBWebView" / "Default" / "Cookies");
  EXPECT_EQ(get_default_cookie_args(),
            (std::pair<std::vector<std::string>, bool>{{"--cookies-from-browser", profile_spec()}, true}));
}

// A browser counts where yt-dlp finds its cookie database: a profile folder
// without one (left empty by a file manager) does not.
TEST_F(CookieSources, BrowserDetection) {
  struct Case {
    std::vector<std::string> folders;     // made empty
    std::vector<std::string> files;       // made with their folders
    std::optional<std::string> expected;  // "~" stands for the home folder
  };
  // When several browsers have a database, the order decides: Firefox before Chrome, Chrome before
  // Chromium, Opera before Vivaldi. The file must also be of the browser's own kind:
  // cookies.sqlite under chromium does not count. A database outside the usual configuration
  // folder adds that folder to the answer, since the name alone would not lead there.
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt},
      {{".config/chromium", ".mozilla/firefox", ".config/google-chrome/Default"}, {}, std::nullopt},
      {{}, {".config/chromium/Cookies"}, "chromium"},
      {{}, {".config/chromium/Default/Network/Cookies"}, "chromium"},
      {{}, {".config/chromium/a/b/c/d/Cookies"}, std::nullopt},  // deeper than any profile layout
      {{}, {".config/chromium/Default/cookies.sqlite", ".config/opera/Default/Network/Cookies"}, "opera"},
      {{},
       {".var/app/org.chromium.Chromium/config/chromium/Default/Cookies"},
       "chromium:~/.var/app/org.chromium.Chromium/config/chromium"},
      {{}, {".config/google-chrome/Default/Cookies", ".config/chromium/Default/Cookies"}, "chrome"},
      {{}, {".config/vivaldi/Default/Cookies", ".config/opera/Cookies"}, "opera"},
      {{".config/microsoft-edge"}, {".config/BraveSoftware/Brave-Browser/Default/Cookies"}, "brave"},
      {{},
       {".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/Default/Cookies"},
       "brave:~/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"},
      {{},
       {"snap/firefox/common/.mozilla/firefox/x.default/cookies.sqlite", ".config/google-chrome/Default/Cookies"},
       "firefox:~/snap/firefox/common/.mozilla/firefox"},
      {{},
       {".mozilla/firefox/x.default/cookies.sqlite", ".var/app/org.mozilla.firefox/.mozilla/firefox/y/cookies.sqlite"},
       "firefox"},
  };
  for (const auto& c : cases) {
    // Every row gets an empty home of its own. This function looks afresh at each call, so nothing
    // has to be forgotten between rows.
    test::TempDir fake_home;
    ScopedEnv env{"HOME", fake_home.path().string()};
    for (const auto& folder : c.folders) fs::create_directories(fake_home / folder);
    for (const auto& file : c.files) write_file(fake_home / file, "");
    std::optional<std::string> expected = c.expected;
    if (expected && expected->find('~') != std::string::npos)
      expected->replace(expected->find('~'), 1, fake_home.path().string());
    EXPECT_EQ(detect_browser_for_cookies(), expected)
        << testing::PrintToString(c.folders) << testing::PrintToString(c.files);
  }

  // XDG_CONFIG_HOME moves the configuration folders; an empty value does not.
  test::TempDir config;
  write_file(config / "vivaldi" / "Default" / "Cookies", "");
  {
    ScopedEnv env{"XDG_CONFIG_HOME", config.path().string()};
    EXPECT_EQ(detect_browser_for_cookies(), "vivaldi");
  }
  // Only the home folder has Opera and only the moved folder has Vivaldi, so the answer tells
  // which of the two was searched.
  write_file(home / ".config" / "opera" / "Default" / "Cookies", "");
  ScopedEnv empty{"XDG_CONFIG_HOME", ""};
  EXPECT_EQ(detect_browser_for_cookies(), "opera");
}

TEST_F(CookieSources, DetectionRunsOncePerProcess) {
  EXPECT_EQ(get_detected_browser(), std::nullopt);
  add_firefox();
  EXPECT_EQ(get_detected_browser(), std::nullopt);  // remembered, absence included
  // The arguments are built from the same remembered answer, so the new Firefox stays unseen here
  // as well.
  EXPECT_EQ(get_default_cookie_args().first, std::vector<std::string>{});
  forget_detected_browser();
  EXPECT_EQ(get_default_cookie_args(),
            (std::pair<std::vector<std::string>, bool>{{"--cookies-from-browser", "firefox"}, false}));
}

TEST_F(CookieSources, TemporaryCookieFilesAreTheOwnersAlone) {
  fs::path file, folder;
  {
    TempCookieFile jar("pl", kJar);
    file = jar.path();
    folder = file.parent_path();
    EXPECT_EQ(test::read_file(file), kJar);
    // Masked to the nine permission bits: 0600 for the file and 0700 for its folder.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // The jar is alone in a folder of its own, which is why the folder can be removed along with
    // it at the end of the scope.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace vesk
