/*
 * Checks how stored browser snapshots are found and chosen: from index.json, through the sessions
 * of one service and their order of preference, to the decoded text of the first snapshot that can
 * be read. The index and the .bin files must agree, since an entry without its file is not usable.
 * Decoding is passed in as a function, so one test uses the real protection and another a simple
 * prefix. The sessions folder is global state: each test points it at a temporary folder before
 * any call and resets it at the end.
 */
#include "app/sessions/sessions_index_reader.h"

#include <gtest/gtest.h>

#include "app/core/folders.h"
#include "platform/identity.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;
using test::write_file;

class SessionsIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    AppFolders folders;
    folders.sessions_dir = dir.path();
    set_app_folders(folders);
  }
  void TearDown() override { set_app_folders({}); }
  TempDir dir;
};

// A key keeps ASCII letters and digits, lowered and cut to 32 characters (the 40-letter label ends
// at the second "f"), and falls back to "browser" when nothing is left. Dropping slashes and dots
// keeps the file name inside the sessions folder. Characters such as @ [ ` { / : sit right beside
// the letter and digit ranges in ASCII, so a bound that is off by one shows.
TEST_F(SessionsIndex, BrowserKeysAndFiles) {
  struct Case {
    const char* label;
    const char* key;
  };
  // clang-format off
  const Case cases[] = {
      {"Chrome", "chrome"}, {"Edge", "edge"}, {"../../etc/passwd", "etcpasswd"}, {"", "browser"},
      {"[]{}.", "browser"}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", "abcdefghijklmnopqrstuvwxyzabcdef"},
      {"Opera 0.9 `{", "opera09"}, {"Edge\xc3\xa9 @/:", "edge"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(browser_key(c.label), c.key) << c.label;
  EXPECT_EQ(session_file("instagram", "chrome"), dir.path() / "instagram.chrome.bin");
  // A legacy entry has no browser in its file name, so the key passed in is ignored.
  EXPECT_EQ(session_file("instagram", "chrome", Json{{"legacy", true}}), dir.path() / "instagram.bin");
  EXPECT_EQ(session_file("instagram", "chrome", Json{{"legacy", false}}), dir.path() / "instagram.chrome.bin");
  EXPECT_EQ(session_sync_services().size(), 12u);
  EXPECT_EQ(session_sync_services().front().first, "youtube");
}

TEST_F(SessionsIndex, DamagedIndexesReadAsEmpty) {
  EXPECT_EQ(read_sessions_index(), Json::object());
  for (const char* text : {"", "[]", "null", "{broken", "\xff{}"}) {
    write_file(dir / "index.json", text);
    EXPECT_EQ(read_sessions_index(), Json::object()) << text;
  }
  // A sound index after the damaged ones is read afresh; an earlier failure does not stick.
  write_file(dir / "index.json", R"({"reddit": {"edge": {}}})");
  EXPECT_EQ(read_sessions_index()["reddit"], (Json{{"edge", Json::object()}}));
}

// A legacy entry holds its fields directly under the service instead of under a browser key. It is
// wrapped under the key made from its "source" ("Firefox" gives "firefox"), or "browser" without
// one, and marked legacy so that session_file() finds the old name. Values that are not objects
// are dropped, like "b": 3.
TEST_F(SessionsIndex, ServiceSessionsAndLegacyEntries) {
  Json index = Json::parse(R"({
    "vimeo": {"source": "Firefox", "syncedAt": "2024-01-01T00:00:00", "revoked": false},
    "twitch": {"syncedAt": "x"},
    "reddit": {},
    "tiktok": {"a": {"syncedAt": "1"}, "b": 3},
    "patreon": "text"
  })");
  EXPECT_EQ(service_sessions(index, "vimeo"),
            Json::parse(R"({"firefox": {"source": "Firefox", "syncedAt": "2024-01-01T00:00:00",
                                        "revoked": false, "legacy": true}})"));
  EXPECT_EQ(service_sessions(index, "twitch").begin().key(), "browser");
  EXPECT_EQ(service_sessions(index, "reddit"), Json::object());
  EXPECT_EQ(service_sessions(index, "tiktok"), Json::parse(R"({"a": {"syncedAt": "1"}})"));
  EXPECT_EQ(service_sessions(index, "patreon"), Json::object());
  EXPECT_EQ(service_sessions(index, "youtube"), Json::object());
}

// Newest connectedAt first, with syncedAt standing in when it is missing: "nosync" at 23:59:30
// goes before "late" at 23:59:00, whose later sync does not help. Equal connections are settled by
// the newer sync, so "tie_b" precedes "tie_a", and undated sessions come last. "revoked" and
// "nofile" have the newest dates but are left out, one for its flag and the other because no file
// is written for it.
TEST_F(SessionsIndex, ChoiceOrder) {
  Json sessions = Json::parse(R"({
    "late": {"connectedAt": "2024-05-01T23:59:00", "syncedAt": "2024-05-09T00:00:00"},
    "early": {"connectedAt": "2024-05-02T08:00:00", "syncedAt": "2024-05-02T08:00:00"},
    "nosync": {"syncedAt": "2024-05-01T23:59:30"},
    "tie_a": {"connectedAt": "2024-04-01T00:00:00", "syncedAt": "2024-04-02T00:00:00"},
    "tie_b": {"connectedAt": "2024-04-01T00:00:00", "syncedAt": "2024-04-03T00:00:00"},
    "same_1": {}, "same_2": {},
    "revoked": {"connectedAt": "2099-01-01T00:00:00", "revoked": true},
    "nofile": {"connectedAt": "2099-01-01T00:00:00"}
  })");
  for (const char* key : {"late", "early", "nosync", "tie_a", "tie_b", "same_1", "same_2", "revoked"}) {
    write_file(dir / (std::string("reddit.") + key + ".bin"), "x");
  }
  EXPECT_EQ(usable_sessions("reddit", sessions),
            (std::vector<std::string>{"early", "nosync", "late", "tie_b", "tie_a", "same_1", "same_2"}));
  // Sessions that are not an object hold none (and never throw).
  for (const Json& not_sessions : {Json::array({Json::object()}), Json(3), Json()}) {
    EXPECT_EQ(usable_sessions("reddit", not_sessions), std::vector<std::string>{}) << not_sessions.dump();
  }
}

TEST_F(SessionsIndex, LoadsTheFirstReadableSnapshotWithRealProtection) {
  TempDir home;
  identity::SecretProtector protector({home.path(), "/nonexistent/secret-tool", {}});
  SnapshotUnprotect unprotect = [&](const std::string& blob) { return protector.protect_secret(blob, false); };
  auto protect = [&](const std::string& text) { return *protector.protect_secret(text, true); };

  write_file(dir / "index.json", R"({"myspace": {"chrome": {}}, "instagram": {
    "folder": {"connectedAt": "2024-05-05T00:00:00"},
    "newest": {"connectedAt": "2024-05-04T00:00:00"},
    "gone": {"connectedAt": "2024-05-03T00:00:00"},
    "invalid": {"connectedAt": "2024-05-02T00:00:00"},
    "older": {"connectedAt": "2024-05-01T00:00:00"},
    "refused": {"connectedAt": "2099-01-01T00:00:00", "revoked": true}
  }})");
  write_file(dir / "instagram.refused.bin", protect("refused jar"));
  write_file(dir / "instagram.newest.bin", protect(""));  // decodes to empty text
  write_file(dir / "instagram.invalid.bin", protect("bad \xff utf-8"));
  write_file(dir / "instagram.older.bin", protect("older jar"));
  write_file(dir / "myspace.chrome.bin", protect("not a service of ours"));
  std::filesystem::create_directories(dir / "instagram.folder.bin");  // there, but no file to read
  // Newest first, the search passes over "folder" (a directory), "newest" (empty text), "gone" (no
  // file) and "invalid" (not UTF-8) before it reaches "older". "refused" is revoked, so its later
  // date does not matter.
  EXPECT_EQ(load_browser_session("Instagram", unprotect), "older jar");
  auto chosen = load_chosen_browser_session("instagram", unprotect);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->first["connectedAt"], "2024-05-01T00:00:00");

  write_file(dir / "instagram.newest.bin", protect("newest jar"));
  EXPECT_EQ(load_browser_session("instagram", unprotect), "newest jar");
  // A blob that cannot be decoded is skipped like a missing one, and the next snapshot answers.
  write_file(dir / "instagram.newest.bin", "tampered");
  EXPECT_EQ(load_browser_session("instagram", unprotect), "older jar");

  // "myspace" has both an entry and a good file, but it is not among the supported services, so
  // nothing is loaded.
  EXPECT_EQ(load_browser_session("myspace", unprotect), std::nullopt);
  EXPECT_EQ(load_browser_session(std::nullopt, unprotect), std::nullopt);
  EXPECT_EQ(load_browser_session("twitter", unprotect), std::nullopt);
}

TEST(BrowserSessionCookies, SnapshotOfALink) {
  TempDir dir;
  AppFolders folders;
  folders.sessions_dir = dir.path();
  set_app_folders(folders);
  write_file(dir / "index.json", R"({
    "instagram": {
      "chrome": {"connectedAt": "2024-05-01T08:00:00", "syncedAt": "2024-05-03T00:00:00"},
      "firefox": {"connectedAt": "2024-05-02T08:00:00", "syncedAt": "2024-05-02T08:00:00"}
    },
    "twitter": {"edge": {"revoked": true}}
  })");
  write_file(dir / "instagram.chrome.bin", "P:chrome jar");
  write_file(dir / "instagram.firefox.bin", "P:firefox jar");
  write_file(dir / "twitter.edge.bin", "P:edge jar");
  // A stand-in protection: blobs are "P:" followed by the text.
  SnapshotUnprotect unprotect = [](const std::string& blob) -> std::optional<std::string> {
    if (blob.rfind("P:", 0) != 0) return std::nullopt;
    return blob.substr(2);
  };
  // Firefox wins by its later connection (2 May against 1 May), although Chrome was synced last.
  EXPECT_EQ(browser_session_cookies_for("https://www.instagram.com/p/x/", unprotect), "firefox jar");
  write_file(dir / "instagram.firefox.bin", "damaged");
  EXPECT_EQ(browser_session_cookies_for("https://www.instagram.com/p/x/", unprotect), "chrome jar");
  EXPECT_EQ(browser_session_cookies_for("https://x.com/a/status/1", unprotect), std::nullopt);
  EXPECT_EQ(browser_session_cookies_for("https://example.com/", unprotect), std::nullopt);
  EXPECT_EQ(browser_session_cookies_for("", unprotect), std::nullopt);
  // There is no fixture to reset the folders here. The checks above are EXPECT, which do not end
  // the test early, so a failed one still reaches this line.
  set_app_folders({});
}

class NeedingSession : public ::testing::Test {
 protected:
  // The "sessions" folder is named but not created, so the first call below meets a missing folder
  // and has to list every service.
  void SetUp() override {
    AppFolders folders;
    folders.sessions_dir = dir.path() / "sessions";
    set_app_folders(folders);
  }
  void TearDown() override { set_app_folders({}); }
  test::TempDir dir;
};

TEST_F(NeedingSession, ListsServicesWithoutAUsableSnapshot) {
  const std::vector<std::string> all = {"bilibili",   "dailymotion", "facebook", "instagram", "patreon", "reddit",
                                        "soundcloud", "tiktok",      "twitch",   "twitter",   "vimeo",   "youtube"};
  EXPECT_EQ(services_needing_session(), all);

  const auto sessions = dir.path() / "sessions";
  std::filesystem::create_directories(sessions);
  // Only twitter and vimeo drop off the list. Twitter has one unrevoked snapshot beside the
  // revoked one, and vimeo's legacy entry matches vimeo.bin. Instagram's only snapshot is revoked,
  // and reddit's entry has no file. The files hold just "x", so their presence is enough here.
  test::write_file(sessions / "index.json", R"({
    "instagram": {"chrome": {"revoked": true}},
    "twitter": {"chrome": {"revoked": true}, "firefox": {"revoked": false}},
    "reddit": {"edge": {"revoked": false}},
    "vimeo": {"source": "Firefox", "syncedAt": "2024-01-01T00:00:00"}
  })");
  test::write_file(sessions / "instagram.chrome.bin", "x");
  test::write_file(sessions / "twitter.chrome.bin", "x");
  test::write_file(sessions / "twitter.firefox.bin", "x");
  test::write_file(sessions / "vimeo.bin", "x");  // legacy flat entry
  std::vector<std::string> expected;
  for (const auto& s : all) {
    if (s != "twitter" && s != "vimeo") expected.push_back(s);
  }
  EXPECT_EQ(services_needing_session(), expected);

  // The snapshot files are still there, but without a readable index they count for nothing.
  test::write_file(sessions / "index.json", "{broken");
  EXPECT_EQ(services_needing_session(), all);
}

}  // namespace
}  // namespace vesk
