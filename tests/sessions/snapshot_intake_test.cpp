#include "app/sessions/snapshot_intake.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "app/core/json_store.h"
#include "app/sessions/session_store.h"
#include "app/sessions/snapshot_states.h"
#include "app/sites/cookie_jar.h"
#include "tests/sessions/sessions_fixture.h"
#include "tests/support/eventually.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::cookie_line;
using test::read_file;
using test::write_file;

class SnapshotIntake : public test::SessionsWorld {
 protected:
  Json index() { return read_sessions_index(); }
  void put_index(const Json& value) { write_file(sessions_dir() / "index.json", value.dump()); }
  std::optional<std::string> stored_text(const std::string& service) { return load_browser_session(service); }
};

const std::string kInsta =
    cookie_line(".instagram.com", "sessionid", "A") + cookie_line(".instagram.com", "csrftoken", "1");
const std::string kInstaOther = cookie_line(".instagram.com", "sessionid", "B");

// The times of the index are the local clock's, to the second.
TEST(SnapshotTimes, LocalTimeToTheSecond) {
  std::time_t before = std::time(nullptr);
  std::string text = local_iso_seconds();
  std::time_t after = std::time(nullptr);
  std::tm parsed{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed);
  ASSERT_NE(end, nullptr) << text;
  EXPECT_EQ(*end, '\0') << text;
  parsed.tm_isdst = -1;
  std::time_t read_back = std::mktime(&parsed);
  EXPECT_GE(read_back, before - 1) << text;
  EXPECT_LE(read_back, after + 1) << text;
}

TEST_F(SnapshotIntake, RefusalReasons) {
  EXPECT_EQ(browser_session_refusal_reason("Instagram", cookie_line(".instagram.com", "SessionID", "x")),
            "missing_auth_cookie");
  EXPECT_EQ(browser_session_refusal_reason("instagram", "# nothing\n"), "missing_auth_cookie");
  EXPECT_EQ(browser_session_refusal_reason("twitter", "# nothing\n"), std::nullopt);
  EXPECT_EQ(browser_session_refusal_reason(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(browser_session_refusal_reason("instagram", kInsta), std::nullopt);

  // A revoked credential blocks the same jar from any browser of that service only,
  // and only while its snapshot file exists.
  ASSERT_TRUE(store_browser_session("instagram", kInsta, "Chrome"));
  Json stored = index();
  stored["instagram"]["chrome"]["revoked"] = true;
  stored["tiktok"] = {{"chrome", stored["instagram"]["chrome"]}};
  put_index(stored);
  write_file(sessions_dir() / "tiktok.chrome.bin", "x");
  EXPECT_EQ(browser_session_refusal_reason("instagram", kInsta), "same_revoked_credential");
  EXPECT_FALSE(store_browser_session("instagram", kInsta, "Firefox"));
  EXPECT_FALSE(fs::exists(sessions_dir() / "instagram.firefox.bin"));
  EXPECT_EQ(browser_session_refusal_reason("instagram", kInstaOther), std::nullopt);
  fs::remove(sessions_dir() / "instagram.chrome.bin");
  EXPECT_EQ(browser_session_refusal_reason("instagram", kInsta), std::nullopt);
}

TEST_F(SnapshotIntake, StoresProtectedSnapshotsAndTheirEntries) {
  for (auto [service, text] :
       std::vector<std::pair<const char*, const char*>>{{"myspace", "x"}, {"twitter", ""}, {"", "x"}}) {
    EXPECT_FALSE(store_browser_session(service, text, "Chrome")) << service;
  }
  EXPECT_FALSE(fs::exists(sessions_dir() / "index.json"));

  ASSERT_TRUE(store_browser_session("Instagram", kInsta, "Chrome"));
  // The folder of the snapshots is the owner's alone.
  EXPECT_EQ(fs::status(sessions_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  std::string blob = read_file(sessions_dir() / "instagram.chrome.bin");
  EXPECT_EQ(blob.substr(0, 3), "VK1");
  EXPECT_EQ(blob.find("sessionid"), std::string::npos);
  EXPECT_EQ(blob.size(), kInsta.size() + 51);
  EXPECT_EQ(stored_text("instagram"), kInsta);

  Json entry = index()["instagram"]["chrome"];
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "syncedAt", "connectedAt", "revoked", "fingerprint", "login"}));
  EXPECT_EQ(entry["source"], "Chrome");
  EXPECT_EQ(entry["syncedAt"], entry["connectedAt"]);
  EXPECT_EQ(entry["syncedAt"].get<std::string>().size(), 19u);
  EXPECT_EQ(entry["revoked"], false);
  EXPECT_EQ(entry["fingerprint"], *session_fingerprint(kInsta));
  EXPECT_EQ(entry["login"], *login_fingerprint("instagram", kInsta));
  // The index never holds a cookie value.
  EXPECT_EQ(read_file(sessions_dir() / "index.json").find("\"A\""), std::string::npos);

  ASSERT_TRUE(store_browser_session("twitter", "# comments only\n", std::nullopt));
  Json plain = index()["twitter"]["browser"];
  EXPECT_EQ(plain["source"], "Browser");
  EXPECT_TRUE(plain["fingerprint"].is_null());
  EXPECT_TRUE(plain["login"].is_null());

  ASSERT_TRUE(store_browser_session("reddit", cookie_line(".reddit.com", "reddit_session", "r"),
                                    "A Browser Label Of Forty Characters Long"));
  EXPECT_EQ(index()["reddit"].begin().value()["source"], "A Browser Label Of Forty Charact");
  EXPECT_TRUE(fs::exists(sessions_dir() / "reddit.abrowserlabeloffortycharacterslo.bin"));

  // Service names are lower-cased by Unicode's full mapping: the Kelvin sign is a "k".
  ASSERT_TRUE(store_browser_session("TI\u212ATO\u212A", cookie_line(".tiktok.com", "sessionid", "t"), "Chrome"));
  EXPECT_TRUE(index().contains("tiktok"));
  EXPECT_TRUE(fs::exists(sessions_dir() / "tiktok.chrome.bin"));
}

TEST_F(SnapshotIntake, ConnectedAtFollowsTheAccount) {
  const std::string old_time = "2000-01-01T00:00:00";
  // The entry's account was connected at old_time and last synced a year later.
  auto age = [&](const char* service, const char* key, bool drop_connected = false) {
    Json stored = index();
    stored[service][key]["syncedAt"] = drop_connected ? old_time : "2001-01-01T00:00:00";
    if (drop_connected) stored[service][key].erase("connectedAt");
    else stored[service][key]["connectedAt"] = old_time;
    put_index(stored);
  };

  // First delivery releases the player's engines of that service.
  ASSERT_TRUE(store_browser_session(
      "twitter", cookie_line(".x.com", "auth_token", "T") + cookie_line(".x.com", "ct0", "1"), "Edge"));
  EXPECT_EQ(take_releases(), (decltype(take_releases()){{"compte", "twitter"}}));

  // Same login cookie, other secondary cookies: the account is the same.
  age("twitter", "edge");
  ASSERT_TRUE(store_browser_session(
      "twitter", cookie_line(".x.com", "auth_token", "T") + cookie_line(".x.com", "ct0", "2"), "Edge"));
  Json same = index()["twitter"]["edge"];
  EXPECT_EQ(same["connectedAt"], old_time);
  EXPECT_NE(same["syncedAt"], old_time);
  EXPECT_TRUE(take_releases().empty());

  // Another account: connected now, engines released.
  ASSERT_TRUE(store_browser_session("twitter", cookie_line(".x.com", "auth_token", "U"), "Edge"));
  EXPECT_NE(index()["twitter"]["edge"]["connectedAt"], old_time);
  EXPECT_EQ(take_releases().size(), 1u);

  // Without connectedAt the earlier syncedAt stands in.
  age("twitter", "edge", true);
  ASSERT_TRUE(store_browser_session("twitter", cookie_line(".x.com", "auth_token", "U"), "Edge"));
  EXPECT_EQ(index()["twitter"]["edge"]["connectedAt"], old_time);

  // A jar without any cookie is the same as the last one without any.
  ASSERT_TRUE(store_browser_session("twitter", "# no cookie\n", "Opera"));
  take_releases();
  age("twitter", "opera");
  ASSERT_TRUE(store_browser_session("twitter", "# still none\n", "Opera"));
  EXPECT_EQ(index()["twitter"]["opera"]["connectedAt"], old_time);
  EXPECT_TRUE(take_releases().empty());

  // youtube has no login cookies: the whole jar decides.
  ASSERT_TRUE(store_browser_session("youtube", cookie_line(".youtube.com", "SID", "1"), "Edge"));
  age("youtube", "edge");
  ASSERT_TRUE(store_browser_session("youtube", cookie_line(".youtube.com", "SID", "1"), "Edge"));
  EXPECT_EQ(index()["youtube"]["edge"]["connectedAt"], old_time);
  ASSERT_TRUE(store_browser_session("youtube", cookie_line(".youtube.com", "SID", "2"), "Edge"));
  EXPECT_NE(index()["youtube"]["edge"]["connectedAt"], old_time);

  // A delivery over a revoked entry is a new connection, even with the same login cookie.
  Json stored = index();
  stored["twitter"]["edge"]["revoked"] = true;
  stored["twitter"]["edge"]["connectedAt"] = old_time;
  put_index(stored);
  take_releases();
  ASSERT_TRUE(store_browser_session(
      "twitter", cookie_line(".x.com", "auth_token", "U") + cookie_line(".x.com", "k", "v"), "Edge"));
  EXPECT_EQ(index()["twitter"]["edge"]["revoked"], false);
  EXPECT_NE(index()["twitter"]["edge"]["connectedAt"], old_time);
  EXPECT_EQ(take_releases().size(), 1u);
}

TEST_F(SnapshotIntake, LegacyEntries) {
  // The flat entry belongs to the syncing browser: its file goes, the keyed entry replaces it.
  put_index(Json{{"vimeo", {{"source", "Firefox"}, {"syncedAt", "2020-01-01T00:00:00"}, {"revoked", false}}},
                 {"reddit", {{"source", "Opera"}, {"syncedAt", "2020-01-01T00:00:00"}}}});
  write_file(sessions_dir() / "vimeo.bin", "old");
  write_file(sessions_dir() / "reddit.bin", "old");
  ASSERT_TRUE(store_browser_session("vimeo", cookie_line(".vimeo.com", "vimeo", "v"), "Firefox"));
  EXPECT_FALSE(fs::exists(sessions_dir() / "vimeo.bin"));
  EXPECT_TRUE(fs::exists(sessions_dir() / "vimeo.firefox.bin"));
  EXPECT_FALSE(index()["vimeo"]["firefox"].contains("legacy"));

  // It belongs to another browser: it stays, now written in the keyed form.
  ASSERT_TRUE(store_browser_session("reddit", cookie_line(".reddit.com", "reddit_session", "r"), "Chrome"));
  EXPECT_TRUE(fs::exists(sessions_dir() / "reddit.bin"));
  EXPECT_EQ(index()["reddit"]["opera"]["legacy"], true);
  EXPECT_EQ(index()["reddit"]["chrome"]["source"], "Chrome");
}

TEST_F(SnapshotIntake, FailedIndexWriteIsReportedAsFailure) {
  // A folder where the index should be: the snapshot file is written, the index is not.
  fs::create_directories(sessions_dir() / "index.json");
  EXPECT_FALSE(store_browser_session("instagram", kInsta, "Chrome"));
  EXPECT_TRUE(take_releases().empty());
  // A folder where the snapshot file should be: nothing reaches the index.
  fs::remove(sessions_dir() / "index.json");
  fs::create_directories(sessions_dir() / "twitter.chrome.bin");
  EXPECT_FALSE(store_browser_session("twitter", cookie_line(".x.com", "auth_token", "T"), "Chrome"));
  EXPECT_FALSE(fs::exists(sessions_dir() / "index.json"));
  EXPECT_TRUE(take_releases().empty());
}

// A revocation made while an intake waits for the index (after its first
// refusal test) is seen by its second test: the intake stores nothing.
TEST_F(SnapshotIntake, ARevocationMadeWhileTheIntakeWaitsIsNotUndone) {
  ASSERT_TRUE(store_browser_session("instagram", kInsta, "Chrome"));
  std::optional<bool> stored;
  std::atomic<pid_t> intake_thread{0};
  std::thread intake;
  {
    std::lock_guard held(sessions_index_lock());
    intake = std::thread([&] {
      intake_thread = static_cast<pid_t>(::syscall(SYS_gettid));
      stored = store_browser_session("instagram", kInsta, "Chrome");
    });
    // Until the intake sleeps on the index lock.
    auto waits_on_the_lock = [&] {
      pid_t tid = intake_thread;
      std::string call = tid ? read_file("/proc/self/task/" + std::to_string(tid) + "/syscall") : "";
      return call.starts_with(std::to_string(SYS_futex) + " ");
    };
    ASSERT_TRUE(test::eventually(waits_on_the_lock)) << "the intake never waited for the index";
    mark_browser_session_revoked("instagram", kInsta);
  }
  intake.join();
  EXPECT_EQ(stored, false);
  EXPECT_EQ(index()["instagram"]["chrome"]["revoked"], true);
}

// What stands in place of the index without being a file of its own is
// neither read nor moved aside by a writer: a link's target keeps its bytes,
// and the sessions it names never reach the index that is written.
TEST_F(SnapshotIntake, AnIndexThatIsNotAFileIsNeitherReadNorMovedByAWriter) {
  const fs::path outside = root / "elsewhere.json";
  const std::string planted = R"({"twitter": {"edge": {"source": "Edge", "revoked": false}}})";
  struct Case {
    const char* name;
    std::string target_text;  // empty: the link dangles
  };
  for (const Case& c :
       {Case{"link to an index", planted}, Case{"link to a damaged file", "{\"twitter\""}, Case{"dangling link", ""}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sessions_dir());
    fs::remove(outside);
    fs::create_directories(sessions_dir());
    if (!c.target_text.empty()) write_file(outside, c.target_text);
    fs::create_symlink(outside, sessions_dir() / "index.json");

    EXPECT_EQ(read_sessions_index_for_update(), Json::object());
    EXPECT_TRUE(fs::is_symlink(sessions_dir() / "index.json"));
    ASSERT_TRUE(store_browser_session("instagram", kInsta, "Chrome"));
    EXPECT_TRUE(index().contains("instagram"));
    EXPECT_FALSE(index().contains("twitter"));
    // The target is untouched; a dangling link's is not created either.
    if (c.target_text.empty()) EXPECT_FALSE(fs::exists(outside));
    else EXPECT_EQ(read_file(outside), c.target_text);
    for (const auto& entry : fs::directory_iterator(sessions_dir())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("index.corrupted-")) << entry.path();
    }
  }
  // No index at all, or a blank one, is an empty index: nothing is reported
  // damaged or moved aside.
  fs::remove_all(sessions_dir());
  const std::size_t logged = read_file(root / "documents" / "app.log").size();
  EXPECT_EQ(read_sessions_index_for_update(), Json::object());
  write_file(sessions_dir() / "index.json", " \n\t");
  EXPECT_EQ(read_sessions_index_for_update(), Json::object());
  EXPECT_EQ(read_file(sessions_dir() / "index.json"), " \n\t");
  EXPECT_EQ(read_file(root / "documents" / "app.log").substr(logged), "");
}

TEST_F(SnapshotIntake, ConcurrentIntakesForTwoServicesBothPersist) {
  std::vector<std::thread> threads;
  const char* services[] = {"instagram", "twitter", "reddit", "vimeo"};
  const char* browsers[] = {"Chrome", "Firefox"};
  for (const char* service : services) {
    for (const char* browser : browsers) {
      threads.emplace_back([=] {
        std::string text = cookie_line(".instagram.com", "sessionid", std::string(service) + browser);
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(store_browser_session(service, text, browser));
      });
    }
  }
  for (auto& t : threads) t.join();
  Json stored = index();
  for (const char* service : services) {
    EXPECT_EQ(stored[service].size(), 2u) << service;
  }
}

TEST_F(SnapshotIntake, RevocationCannotSlipBetweenTheRefusalTestAndTheWrite) {
  ASSERT_TRUE(store_browser_session("instagram", kInsta, "Chrome"));
  // The same jar is synced again while a refused request revokes it. Held
  // between its refusal test and its write, the intake lets another thread
  // try the index: a revocation that got in there would be undone by the write.
  bool held = false, got_in = false;
  set_intake_window_hook_for_tests([&] {
    set_intake_window_hook_for_tests({});
    held = true;
    std::thread other_writer([&] {
      if (!sessions_index_lock().try_lock()) return;
      sessions_index_lock().unlock();
      got_in = true;
      mark_browser_session_revoked("instagram", kInsta);
    });
    other_writer.join();
  });
  EXPECT_TRUE(store_browser_session("instagram", kInsta, "Chrome"));
  set_intake_window_hook_for_tests({});
  ASSERT_TRUE(held) << "the intake never reached its window";
  EXPECT_FALSE(got_in);
  if (!got_in) mark_browser_session_revoked("instagram", kInsta);  // its turn comes after the write
  EXPECT_EQ(index()["instagram"]["chrome"]["revoked"], true);
  EXPECT_EQ(browser_session_refusal_reason("instagram", kInsta), "same_revoked_credential");
}

TEST_F(SnapshotIntake, DamagedIndexIsKeptAsideNotSilentlyEmptied) {
  fs::create_directories(sessions_dir());
  const std::string damaged = R"({"twitter": {"edge": {"source": "Edge")";
  write_file(sessions_dir() / "index.json", damaged);
  // Readers see no session and leave the file alone.
  EXPECT_EQ(index(), Json::object());
  EXPECT_EQ(read_file(sessions_dir() / "index.json"), damaged);

  ASSERT_TRUE(store_browser_session("instagram", kInsta, "Chrome"));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(sessions_dir())) {
    if (entry.path().filename().string().starts_with("index.corrupted-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), damaged);
  EXPECT_TRUE(index().contains("instagram"));
  EXPECT_NE(read_file(root / "documents" / "app.log").find("Damaged sessions index kept aside"), std::string::npos);
}

}  // namespace
}  // namespace vesk
