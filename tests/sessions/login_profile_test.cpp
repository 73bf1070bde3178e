// Signing out of the login profile and reading its status, on cookie
// databases made here; login windows are stand-in processes.
#include <atomic>
#include <thread>

#include "app/sessions/login_profile_cookies.h"
#include "app/sessions/login_status.h"
#include "app/sessions/login_windows.h"
#include "app/sessions/refused_sessions.h"
#include "app/sessions/snapshot_intake.h"
#include "tests/sessions/sessions_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::cookie_line;
using test::cookie_rows;
using test::make_cookie_db;
using test::read_file;
using test::write_file;
using Rows = std::vector<std::pair<std::string, std::string>>;

class LoginProfile : public test::SessionsWorld {
 protected:
  fs::path db() const { return profile_dir() / "EBWebView" / "Cookies"; }
  // A login window that stays open until it is ended.
  void open_window() {
    // A process that runs counts as an open window. Thirty seconds is only an upper limit; the
    // tests end it themselves when they need it closed.
    windows.set_program("/bin/sleep");
    windows.start({"30"}, root.path());
  }
  Json status() {
    return check_auth_status(windows, refused, [] { return true; });
  }
  // The status check works on a copy of the database in the temporary folder. Anything still found
  // here under its prefix was left behind by a check.
  std::vector<fs::path> leftover_copies() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(private_tmp.path())) {
      if (entry.path().filename().string().starts_with("vesk_authcheck_")) found.push_back(entry.path());
    }
    return found;
  }

  // The order matters: the folder must exist before TMPDIR can name it, and since members are
  // destroyed in reverse, the variable is restored before the folder goes.
  test::TempDir private_tmp;
  test::ScopedEnv tmp_env{"TMPDIR", private_tmp.path().string()};
  LoginWindows windows;
  RefusedSessions refused;
};

TEST_F(LoginProfile, DeleteServiceCookiesRemovesExactlyThatService) {
  // clang-format off
  make_cookie_db(db(), {{".youtube.com", "SID"}, {"ACCOUNTS.GOOGLE.COM", "SAPISID"}, {"youtu.be", "x"},
                        {".instagram.com", "sessionid"}, {"www.x.com", "auth_token"}, {"a_b.test", "n"},
                        {"100%.test", "n"}});
  // clang-format on
  ASSERT_TRUE(store_browser_session("youtube", cookie_line(".youtube.com", "SID", "1"), "Chrome"));
  refused.add("youtube");
  // Empties what was recorded during the preparation, so the last entry checked below comes from
  // the deletion.
  take_releases();

  // The service name is accepted in mixed case, while the file and the release below carry it in
  // lower case.
  EXPECT_EQ(delete_service_cookies("YouTube", windows, refused), (Json{{"ok", true}}));
  EXPECT_EQ(
      cookie_rows(db()),
      (Rows{{".instagram.com", "sessionid"}, {"www.x.com", "auth_token"}, {"a_b.test", "n"}, {"100%.test", "n"}}));
  // Signing out reaches beyond the database: the stored snapshot and the refusal mark go too, and
  // whoever waits for a release is given the service's name.
  EXPECT_FALSE(fs::exists(sessions_dir() / "youtube.chrome.bin"));
  EXPECT_FALSE(refused.contains("youtube"));
  EXPECT_EQ(take_releases().back(), (std::pair<std::string, std::optional<std::string>>{"compte", "youtube"}));

  // Only the services of the table: no name of its own becomes a pattern.
  for (const char* name : {"", "%", "_", "a_b", "example"}) {
    Json result = delete_service_cookies(name, windows, refused);
    EXPECT_EQ(result["ok"], false) << name;
  }
  EXPECT_EQ(delete_service_cookies(nullptr, windows, refused)["ok"], false);
  // None of the refused names removed a row: the four left by the real deletion are still there.
  EXPECT_EQ(cookie_rows(db()).size(), 4u);
}

TEST_F(LoginProfile, DeleteServiceCookiesEdgeCases) {
  // No profile: the snapshots go all the same.
  ASSERT_TRUE(store_browser_session("twitter", cookie_line(".x.com", "auth_token", "t"), "Edge"));
  EXPECT_EQ(delete_service_cookies("twitter", windows, refused), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(sessions_dir() / "twitter.edge.bin"));

  // The login window open: refused, and even the snapshots stay.
  ASSERT_TRUE(store_browser_session("twitter", cookie_line(".x.com", "auth_token", "t"), "Edge"));
  make_cookie_db(db(), {{".x.com", "auth_token"}});
  open_window();
  // The window is checked before anything is touched, so a refusal leaves both stores as they
  // were.
  EXPECT_EQ(delete_service_cookies("twitter", windows, refused),
            (Json{{"ok", false}, {"error", "Login window is currently open. Please close it first."}}));
  EXPECT_TRUE(fs::exists(sessions_dir() / "twitter.edge.bin"));
  EXPECT_EQ(cookie_rows(db()).size(), 1u);
  // Ended here, or the next deletion would be refused for the open window and never reach the
  // database.
  windows.terminate_all(std::chrono::milliseconds(500));

  // A database without the table: SQLite's message, logged; the snapshots stay forgotten.
  fs::remove(db());
  // SQLite takes an empty file for a valid database without tables, so opening works and it is the
  // statement that fails.
  write_file(db(), "");
  Json result = delete_service_cookies("twitter", windows, refused);
  EXPECT_EQ(result, (Json{{"ok", false}, {"error", "no such table: cookies"}}));
  // The snapshots go before the database is tried, so its failure does not keep them.
  EXPECT_FALSE(fs::exists(sessions_dir() / "twitter.edge.bin"));
  EXPECT_NE(read_file(root / "documents" / "app.log").find("delete_service_cookies failed for twitter: no such table"),
            std::string::npos);
}

// With no profile there is nothing to remove, and that counts as success. Otherwise the whole
// folder goes, site storage included, and not just the cookies.
TEST_F(LoginProfile, CleanAuthProfile) {
  EXPECT_EQ(clean_auth_profile(), (Json{{"ok", true}}));
  make_cookie_db(db(), {{".x.com", "auth_token"}});
  write_file(profile_dir() / "EBWebView" / "Local Storage" / "leveldb" / "x.log", "x");
  EXPECT_EQ(clean_auth_profile(), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(profile_dir()));
}

TEST_F(LoginProfile, StatusWithoutAProfile) {
  refused.add("instagram");
  Json result = status();
  std::vector<std::string> keys;
  // Collected in iteration order, so the order of the keys is checked along with their names.
  // Without a profile there are no session_states and no verifiable.
  for (auto it = result["status"].begin(); it != result["status"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"authenticated", "services", "browser_sessions", "needs_session",
                                            "extension_outdated"}));
  EXPECT_EQ(result["ok"], true);
  // The key is left out when no window is open; it is not there as false.
  EXPECT_FALSE(result.contains("locked"));
  EXPECT_EQ(result["status"]["services"].size(), 12u);
  EXPECT_EQ(result["status"]["needs_session"].size(), 12u);
  EXPECT_EQ(result["status"]["extension_outdated"], true);
  EXPECT_EQ(result["status"]["browser_sessions"]["youtube"]["state"], "none");
}

TEST_F(LoginProfile, StatusReadsHostsAndNamesOfACopy) {
  // Hosts match in any case, cookie names do not: the Google row counts for YouTube, but SESSIONID
  // is no Instagram login. The b23.tv row counts for Bilibili, and a Reddit cookie of another name
  // counts for nothing.
  make_cookie_db(db(), {{"ACCOUNTS.GOOGLE.COM", "SAPISID"},
                        {".tiktok.com", "sessionid"},
                        {".instagram.com", "SESSIONID"},
                        {".b23.tv", "SESSDATA"},
                        {".reddit.com", "other"}});
  // One refused service without a cookie and one with: both must come out as invalid.
  refused.add("vimeo");
  refused.add("youtube");
  Json result = status();
  EXPECT_EQ(result["ok"], true);
  Json s = result["status"];
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"authenticated", "services", "session_states", "verifiable",
                                            "browser_sessions", "needs_session", "extension_outdated"}));
  EXPECT_EQ(s["authenticated"], true);
  Json on = Json::object();
  for (const char* service : {"youtube", "instagram", "twitter", "tiktok", "facebook", "reddit", "vimeo", "twitch",
                              "patreon", "bilibili", "dailymotion", "soundcloud"}) {
    // YouTube is true here although it was refused: services reports the cookies found, and
    // session_states is where the refusal shows.
    on[service] =
        std::string(service) == "youtube" || std::string(service) == "tiktok" || std::string(service) == "bilibili";
  }
  EXPECT_EQ(s["services"], on);
  EXPECT_EQ(s["session_states"]["youtube"], "invalid");  // refused wins over a cookie
  EXPECT_EQ(s["session_states"]["vimeo"], "invalid");
  // A cookie is there but nothing has confirmed that it still works, so the state is neither
  // connected nor invalid.
  EXPECT_EQ(s["session_states"]["tiktok"], "unknown");
  EXPECT_EQ(s["session_states"]["instagram"], "disconnected");
  EXPECT_EQ(s["verifiable"], Json::array({"instagram"}));
  EXPECT_TRUE(leftover_copies().empty());

  // An empty table: nobody signed in.
  fs::remove(db());
  // The table exists but has no rows, which is an ordinary answer and not the error a database
  // without the table would give.
  make_cookie_db(db(), {});
  EXPECT_EQ(status()["status"]["authenticated"], false);
}

TEST_F(LoginProfile, StatusWhileTheWindowIsOpenOrTheDatabaseIsBroken) {
  make_cookie_db(db(), {{".instagram.com", "sessionid"}});
  open_window();
  Json locked = status();
  // The cookie is in the database, yet every service reads as signed out: while the window is open
  // the answer does not come from the file. The status after the window has ended finds the
  // cookie.
  EXPECT_EQ(locked, (Json{{"ok", true},
                          {"status", {{"authenticated", false}, {"services", signed_in_services({})}}},
                          {"locked", true}}));
  windows.terminate_all(std::chrono::milliseconds(500));
  EXPECT_EQ(status()["status"]["services"]["instagram"], true);

  fs::remove(db());
  // Unlike an empty file, text without SQLite's header cannot be taken for a database. SQLite
  // opens files lazily, so the error comes with the first read, after the copy was made; the copy
  // must be gone all the same.
  write_file(db(), "this is not a database, only some text of a fair length to look like one");
  Json broken = status();
  EXPECT_EQ(broken["ok"], false);
  EXPECT_EQ(broken["error"], "file is not a database");
  EXPECT_EQ(broken["status"]["authenticated"], false);
  // A failed check still has a status block that says signed out, but it claims no state for any
  // single service.
  EXPECT_FALSE(broken["status"].contains("session_states"));
  EXPECT_TRUE(leftover_copies().empty());
  EXPECT_NE(read_file(root / "documents" / "app.log").find("check_auth_status failed: file is not a database"),
            std::string::npos);
}

// Eight threads make ten checks each, all with their copies in the same temporary folder. If two
// checks shared a copy's name, one could delete or overwrite it while the other reads.
TEST_F(LoginProfile, TwoStatusChecksAtOnceNeverClash) {
  make_cookie_db(db(), {{".instagram.com", "sessionid"}});
  std::vector<std::thread> threads;
  std::atomic<int> signed_in{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        Json r = status();
        // Only counted in the threads and compared after all have joined: 8 * 10 = 80, so a single
        // failed or empty answer shows.
        if (r["ok"] == true && r["status"]["services"]["instagram"] == true) ++signed_in;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(signed_in.load(), 80);
}

}  // namespace
}  // namespace vesk
