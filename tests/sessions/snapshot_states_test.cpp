/*
 * Checks how stored browser snapshots are reported, revoked and forgotten, through the index and
 * the .bin files of the sessions folder. The reporting tests write index entries by hand, so that
 * times and flags are exact. The revocation and forget tests mostly go through
 * store_browser_session, because a jar can only be matched to an entry that was made from it.
 * take_releases empties the list it returns, so tests call it after their setup to see only the
 * releases of the step that follows.
 */
#include "app/sessions/snapshot_states.h"

#include <set>

#include "app/sessions/refused_sessions.h"
#include "app/sessions/session_store.h"
#include "app/sessions/snapshot_intake.h"
#include "tests/sessions/sessions_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::cookie_line;
using test::read_file;
using test::write_file;

// Entries put here bypass the intake, so a test can set up what the intake would refuse or choose
// itself, such as an unsupported service, a fixed time or a revoked flag.
class SnapshotStates : public test::SessionsWorld {
 protected:
  // One snapshot entry with its file.
  void put(const std::string& service, const std::string& key, Json meta, bool with_file = true) {
    // The whole index is read, changed and written back, so entries from earlier calls survive and
    // several browsers can be built up under one service.
    Json index = read_sessions_index();
    index[service][key] = std::move(meta);
    write_file(sessions_dir() / "index.json", index.dump());
    // Leaving the file out gives an index entry whose snapshot is gone, which the states and the
    // metadata treat differently.
    if (with_file) write_file(sessions_dir() / (service + "." + key + ".bin"), "blob");
  }
  static Json meta(const std::string& source, const std::string& synced, bool revoked,
                   const std::string& connected = "") {
    Json m = {{"source", source}, {"syncedAt", synced}};
    // An empty time leaves the key out altogether instead of storing an empty string.
    if (!connected.empty()) m["connectedAt"] = connected;
    m["revoked"] = revoked;
    // Made up, not computed from a jar. It is there so that the tests can check that the field
    // never reaches a report.
    m["fingerprint"] = "f" + source;
    m["login"] = nullptr;
    return m;
  }
};

TEST_F(SnapshotStates, StatesOfEveryService) {
  // Chrome was synced a day after Edge but is revoked, so the older, working Edge snapshot must be
  // the one chosen.
  put("instagram", "chrome", meta("Chrome", "2024-05-02T00:00:00", true));
  put("instagram", "edge", meta("Edge", "2024-05-01T00:00:00", false));
  put("twitter", "a", meta("A", "2024-05-01T00:00:00", true));
  put("twitter", "b", meta("B", "2024-05-03T00:00:00", true));
  // Old has the later sync, 9 May against 3 May, but New has the later connection, 2 May 08:00
  // against 1 May 23:59.
  put("reddit", "old", meta("Old", "2024-05-09T00:00:00", false, "2024-05-01T23:59:00"));
  put("reddit", "new", meta("New", "2024-05-03T00:00:00", false, "2024-05-02T08:00:00"));
  put("vimeo", "gone", meta("Gone", "2024-05-01T00:00:00", true), false);
  put("myspace", "x", meta("X", "2024-05-01T00:00:00", false));

  Json states = browser_session_states();
  std::vector<std::string> keys;
  for (auto it = states.begin(); it != states.end(); ++it) keys.push_back(it.key());
  // Comparing vectors checks the order as well as the names. Services without an entry are
  // present, while myspace is absent although the index holds it.
  EXPECT_EQ(keys, (std::vector<std::string>{"youtube", "instagram", "twitter", "tiktok", "facebook", "reddit", "vimeo",
                                            "twitch", "patreon", "bilibili", "dailymotion", "soundcloud"}));
  const Json none = {{"state", "none"}, {"source", nullptr}, {"syncedAt", nullptr}, {"browsers", Json::array()}};
  EXPECT_EQ(states["youtube"], none);
  EXPECT_EQ(states["vimeo"], none);  // a revoked entry without its file counts for nothing

  // The browser in use is listed first, ahead of one with a later syncedAt.
  EXPECT_EQ(states["instagram"], Json::parse(R"({"state": "synced", "source": "Edge", "syncedAt": "2024-05-01T00:00:00",
      "browsers": [{"source": "Edge", "state": "synced", "syncedAt": "2024-05-01T00:00:00", "inUse": true},
                   {"source": "Chrome", "state": "revoked", "syncedAt": "2024-05-02T00:00:00", "inUse": false}]})"));
  // With every snapshot revoked, the latest one, B of 3 May, still names the service's source, but
  // no browser counts as in use.
  EXPECT_EQ(states["twitter"]["state"], "revoked");
  EXPECT_EQ(states["twitter"]["source"], "B");
  EXPECT_EQ(states["twitter"]["browsers"][0]["inUse"], false);
  EXPECT_EQ(states["twitter"]["browsers"][1]["inUse"], false);
  // The more recently connected account wins, whatever was synced last.
  EXPECT_EQ(states["reddit"]["source"], "New");
  EXPECT_EQ(states["reddit"]["browsers"][0]["inUse"], true);
  EXPECT_EQ(states["reddit"]["browsers"][1]["inUse"], false);
  EXPECT_EQ(states.dump().find("fingerprint"), std::string::npos);
}

TEST_F(SnapshotStates, PublicMetadata) {
  put("instagram", "chrome", meta("Chrome", "2024-05-02T00:00:00", true));
  put("vimeo", "gone", meta("Gone", "2024-05-01T00:00:00", true), false);
  put("myspace", "x", meta("X", "2024-05-01T00:00:00", false));
  // The lambda runs before write_file is entered, so it reads the index with the three entries
  // above, and the rewrite only adds an empty tiktok object.
  write_file(sessions_dir() / "index.json", [&] {
    Json i = read_sessions_index();
    i["tiktok"] = Json::object();
    return i.dump();
  }());

  EXPECT_EQ(public_meta(nullptr), Json::object());
  EXPECT_EQ(public_meta(Json{{"legacy", true}, {"source", "S"}, {"login", "l"}}), (Json{{"source", "S"}}));
  // Service and browser names match whatever their case, and the entry's fingerprint and login are
  // left out of the result.
  EXPECT_EQ(browser_session_metadata("Instagram", "Chrome"),
            (Json{{"source", "Chrome"}, {"syncedAt", "2024-05-02T00:00:00"}, {"revoked", true}}));
  EXPECT_EQ(browser_session_metadata("instagram", "Firefox"), Json::object());
  EXPECT_EQ(browser_session_metadata("instagram", std::nullopt), Json::object());

  Json all = browser_session_metadata();
  std::vector<std::string> keys;
  for (auto it = all.begin(); it != all.end(); ++it) keys.push_back(it.key());
  // Services outside the twelve are listed too; a service without snapshots is not.
  EXPECT_EQ(keys, (std::vector<std::string>{"instagram", "vimeo", "myspace"}));
  // Unlike the states, the metadata lists an entry whose snapshot file is missing.
  EXPECT_EQ(all["vimeo"]["source"], "Gone");
  EXPECT_EQ(all.dump().find("fingerprint"), std::string::npos);
}

TEST_F(SnapshotStates, RevocationTargetsTheCredentialThatWasSent) {
  const std::string jar_a = cookie_line(".instagram.com", "sessionid", "A");
  const std::string jar_b = cookie_line(".instagram.com", "sessionid", "B");
  ASSERT_TRUE(store_browser_session("instagram", jar_a, "Chrome"));
  ASSERT_TRUE(store_browser_session("instagram", jar_b, "Firefox"));
  take_releases();

  // A jar that matches nothing, or has no cookie: nothing written.
  std::string before = read_file(sessions_dir() / "index.json");
  mark_browser_session_revoked("instagram", cookie_line(".instagram.com", "sessionid", "C"));
  mark_browser_session_revoked("instagram", "# no cookies\n");
  EXPECT_EQ(read_file(sessions_dir() / "index.json"), before);
  EXPECT_TRUE(take_releases().empty());

  mark_browser_session_revoked("Instagram", jar_a);
  Json index = read_sessions_index();
  EXPECT_EQ(index["instagram"]["chrome"]["revoked"], true);
  EXPECT_EQ(index["instagram"]["firefox"]["revoked"], false);
  // The file has to stay: the same jar is refused on a later sync only while the revoked
  // snapshot's file exists.
  EXPECT_TRUE(fs::exists(sessions_dir() / "instagram.chrome.bin"));
  EXPECT_EQ(take_releases(), (decltype(take_releases()){{"compte", "instagram"}}));
  EXPECT_EQ(load_browser_session("instagram"), jar_b);

  // Without a jar: the snapshot in use.
  mark_browser_session_revoked("instagram");
  EXPECT_EQ(read_sessions_index()["instagram"]["firefox"]["revoked"], true);
  EXPECT_EQ(load_browser_session("instagram"), std::nullopt);
  before = read_file(sessions_dir() / "index.json");
  // Both snapshots are revoked by now, so none is in use and a second call must leave the index
  // bytes as they are.
  mark_browser_session_revoked("instagram");
  EXPECT_EQ(read_file(sessions_dir() / "index.json"), before);
}

TEST_F(SnapshotStates, RevokingALegacyEntryKeepsItsFile) {
  // A flat entry, with no browser level. Revoking rewrites it under the key "firefox", taken from
  // its source, and the legacy flag records that its file is still vimeo.bin.
  write_file(sessions_dir() / "index.json",
             R"({"vimeo": {"source": "Firefox", "syncedAt": "2020-01-01T00:00:00", "revoked": false}})");
  write_file(sessions_dir() / "vimeo.bin", "blob");
  mark_browser_session_revoked("vimeo");
  EXPECT_EQ(read_sessions_index()["vimeo"],
            Json::parse(R"({"firefox": {"source": "Firefox", "syncedAt": "2020-01-01T00:00:00", "revoked": true,
                                        "legacy": true}})"));
  // An entry without its file would give "none", so this also shows that vimeo.bin is still found
  // through the rewritten entry.
  EXPECT_EQ(browser_session_states()["vimeo"]["state"], "revoked");
}

TEST_F(SnapshotStates, ForgetRemovesEveryFileOfTheServiceOnly) {
  ASSERT_TRUE(store_browser_session("reddit", cookie_line(".reddit.com", "reddit_session", "r"), "Chrome"));
  // The intake refuses this unknown service, so its file is written by hand below. Its name begins
  // with "reddit" to catch a match on the bare prefix.
  ASSERT_TRUE(store_browser_session("redditx", "x", "Chrome") == false);
  ASSERT_TRUE(store_browser_session("vimeo", cookie_line(".vimeo.com", "vimeo", "v"), "Chrome"));
  // The first two belong to reddit without being in the index and must go. The others differ by
  // extension or by service and must stay.
  for (const char* name : {"reddit.bin", "reddit.unnamed.bin", "reddit.txt", "redditx.chrome.bin", "vimeo.bin"}) {
    write_file(sessions_dir() / name, "x");
  }
  take_releases();
  forget_browser_session("Reddit");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(sessions_dir())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{"index.json", "reddit.txt", "redditx.chrome.bin", "vimeo.bin", "vimeo.chrome.bin"}));
  EXPECT_FALSE(read_sessions_index().contains("reddit"));
  EXPECT_TRUE(read_sessions_index().contains("vimeo"));
  EXPECT_EQ(take_releases().size(), 1u);

  // No entry: files matched by name go, the index is not written.
  write_file(sessions_dir() / "tiktok.edge.bin", "x");
  std::string before = read_file(sessions_dir() / "index.json");
  forget_browser_session("tiktok");
  EXPECT_FALSE(fs::exists(sessions_dir() / "tiktok.edge.bin"));
  EXPECT_EQ(read_file(sessions_dir() / "index.json"), before);
  EXPECT_TRUE(take_releases().empty());
  // A name that is not a plain file name touches nothing.
  write_file(root / "x.bin", "outside");
  // Joined to the folder and given the .bin ending, this name would point at x.bin one level above
  // the sessions folder.
  forget_browser_session("../x");
  EXPECT_TRUE(fs::exists(root / "x.bin"));
}

TEST_F(SnapshotStates, RefusedSessionMemory) {
  const std::string jar_a = cookie_line(".instagram.com", "sessionid", "A");
  const std::string jar_b = cookie_line(".instagram.com", "sessionid", "B");
  ASSERT_TRUE(store_browser_session("instagram", jar_a, "Chrome"));
  ASSERT_TRUE(store_browser_session("instagram", jar_b, "Firefox"));
  take_releases();
  RefusedSessions refused;

  // Without a service name nothing is remembered and no engine is released, even though a jar is
  // given.
  refused.mark_invalid("", "browser", jar_a);
  EXPECT_TRUE(refused.names().empty());
  EXPECT_TRUE(take_releases().empty());

  // The login profile refused: remembered, engines released, no snapshot revoked.
  refused.mark_invalid("Instagram", "authprofile", std::nullopt);
  EXPECT_TRUE(refused.contains("instagram"));
  EXPECT_EQ(take_releases(), (decltype(take_releases()){{"compte", "instagram"}}));
  EXPECT_EQ(read_sessions_index()["instagram"]["firefox"]["revoked"], false);

  // A snapshot refused: exactly the jar that was sent.
  refused.mark_invalid("instagram", "browser", jar_a);
  Json index = read_sessions_index();
  EXPECT_EQ(index["instagram"]["chrome"]["revoked"], true);
  EXPECT_EQ(index["instagram"]["firefox"]["revoked"], false);
  refused.discard("instagram");
  EXPECT_FALSE(refused.contains("instagram"));
}

}  // namespace
}  // namespace vesk
