// The extraction stored when a link was pasted, as the player finds it: which
// stored files count for a video of a link, in which auth contexts and in
// which order, and whether a link is known to be sound only.
#include "app/player/paste_metadata.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/sites/cookie_jar.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_store.h"
#include "app/sites/link_rules.h"
#include "tests/support/user_data_dir.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;

// A cookies file that carries one session cookie, and one that carries none.
constexpr const char* kJobJar = "# Netscape HTTP Cookie File\n.e.com\tTRUE\t/\tTRUE\t0\tsid\tjob-account\n";
// The jar of the player's own cookie source. It differs from kJobJar only in the session value, so
// the two stand for two accounts on one site.
constexpr const char* kSourceJar = "# Netscape HTTP Cookie File\n.e.com\tTRUE\t/\tTRUE\t0\tsid\tuser-account\n";
// Only the header line: the request does bring a cookies text, but no cookie in it.
constexpr const char* kEmptyJar = "# Netscape HTTP Cookie File\n";

class PasteMetadata : public test::UserDataTest {
 protected:
  // Writes "<key>.info.json" (the text as given) and its record, saved now
  // in the `auth` context.
  void put(const std::string& key, const std::string& info, const std::string& auth) {
    // Files are written directly and not through store_url_info_json, so a test can store text
    // that is not JSON and choose the key and context freely.
    const fs::path folder = info_json_dir();
    fs::create_directories(folder);
    std::ofstream(folder / (key + ".info.json"), std::ios::binary) << info;
    std::ofstream(folder / (key + ".meta.json"), std::ios::binary)
        << Json{{"auth", auth}, {"saved_at", wall_clock_seconds()}, {"min_expire", nullptr}}.dump();
  }
  // The key of the link as a whole, without an entry number. A link that has no such key makes
  // value() throw, which fails the test at once.
  static std::string base_key(const std::string& link) { return url_info_json_key(link).value(); }
  // The key of the n-th video of the link, distinct from the base key even for video 1.
  static std::string entry_key(const std::string& link, int n) { return url_info_json_key(link, Json(n)).value(); }
  // The auth context of a file fetched with this jar: it names the account by a fingerprint of the
  // cookies, so kJobJar and kSourceJar give different contexts.
  static std::string jar(const char* text) { return "jar:" + jar_account_fingerprint(text).value(); }
  static std::string file_of(const std::string& key) { return (info_json_dir() / (key + ".info.json")).string(); }
};

TEST_F(PasteMetadata, OnlyAWebLinkReusesItsStoredExtraction) {
  const std::string line =
      R"({"id": "v", "extractor": "generic", "title": "T", "formats": [{"url": "https://e.com/v.mp4"}]})";
  const std::pair<const char*, bool> cases[] = {
      {"https://e.com/watch/v", true},      {"HTTP://e.com/watch/v", true}, {"httpx://e.com/watch/v", false},
      {"httpsfile://e.com/watch/v", false}, {"http:/e.com/watch/v", false},
  };
  for (const auto& [link, reused] : cases) {
    // Storing must succeed for the refused links too; otherwise a missing file, and not the link's
    // form, could explain the empty answer.
    ASSERT_EQ(store_url_info_json(link, line, "anon").size(), 1u) << link;
    EXPECT_EQ(player_info_json(link, 1, std::nullopt, {}).has_value(), reused) << link;
  }
}

// Each row stores its files for a link of its own, then asks for one video
// with or without the request's cookies; the player's own cookie source is
// the jar kSourceJar.
TEST_F(PasteMetadata, TheStoredFileOfAVideoIsFoundInTheContextsThePlayerAccepts) {
  const std::string single = R"({"id": "v", "title": "T"})";
  struct Case {
    const char* name;
    std::string link;
    int index;
    std::optional<std::string> cookies;
    std::vector<std::tuple<std::string, std::string, std::string>> files;  // key, text, auth
    std::optional<std::string> found;                                      // key, or none
    // Whether the player's cookie source must have been consulted. In these rows that happens only
    // when the request has no cookies, a file exists under a key the video may use, and no
    // anonymous file was accepted.
    bool source_asked;
  };
  const std::string yt = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  // A YouTube file is stored under the video's id and not under a key made from the link.
  const std::string yt_id = youtube_video_id(yt).value();
  // The folder is not emptied between rows, so each row outside YouTube uses its own path and
  // never meets another row's files.
  auto link = [](const char* path) { return std::string("https://e.com/") + path; };
  // Video 1 tries its entry key, then the base key; later videos try their entry key only. Without
  // request cookies, both keys are tried in the anonymous context before the account's. In the
  // "order" row the entry belongs to the account and the base is anonymous: the base wins and the
  // source is not asked. A base file counts for video 1 unless its playlist_index names another
  // entry. In the "base2" row it is 2, so the file is refused, yet its presence is enough for the
  // source to be asked.
  const std::vector<Case> cases = {
      {"nothing stored: the cookie source is never read", link("none"), 1, std::nullopt, {}, std::nullopt, false},
      {"a YouTube video beyond the first", yt, 2, std::nullopt, {{yt_id, single, "anon"}}, std::nullopt, false},
      {"YouTube ignores the request's cookies", yt, 1, kJobJar, {{yt_id, single, "anon"}}, yt_id, false},
      {"request cookies without a cookie",
       link("emptyjar"),
       1,
       kEmptyJar,
       {{entry_key(link("emptyjar"), 1), single, "anon"}},
       std::nullopt,
       false},
      {"request cookies: an anonymous file does not count",
       link("jobanon"),
       1,
       kJobJar,
       {{entry_key(link("jobanon"), 1), single, "anon"}},
       std::nullopt,
       false},
      {"request cookies: their jar's file",
       link("jobjar"),
       2,
       kJobJar,
       {{entry_key(link("jobjar"), 2), single, jar(kJobJar)}},
       entry_key(link("jobjar"), 2),
       false},
      {"only the base file, no playlist_index",
       link("base"),
       1,
       std::nullopt,
       {{base_key(link("base")), single, "anon"}},
       base_key(link("base")),
       false},
      {"only the base file, playlist_index 1",
       link("base1"),
       1,
       std::nullopt,
       {{base_key(link("base1")), R"({"id": "v", "playlist_index": 1})", "anon"}},
       base_key(link("base1")),
       false},
      {"only the base file, playlist_index null",
       link("basen"),
       1,
       std::nullopt,
       {{base_key(link("basen")), R"({"id": "v", "playlist_index": null})", "anon"}},
       base_key(link("basen")),
       false},
      {"only the base file, of another entry",
       link("base2"),
       1,
       std::nullopt,
       {{base_key(link("base2")), R"({"id": "v", "playlist_index": 2})", "anon"}},
       std::nullopt,
       true},
      {"entry and base: the entry wins",
       link("both"),
       1,
       std::nullopt,
       {{entry_key(link("both"), 1), single, "anon"}, {base_key(link("both")), single, "anon"}},
       entry_key(link("both"), 1),
       false},
      {"video 3 looks at its entry only",
       link("third"),
       3,
       std::nullopt,
       {{base_key(link("third")), R"({"id": "v", "playlist_index": 3})", "anon"}},
       std::nullopt,
       false},
      {"video 3's entry",
       link("third3"),
       3,
       std::nullopt,
       {{entry_key(link("third3"), 3), single, "anon"}},
       entry_key(link("third3"), 3),
       false},
      {"a base file that is no JSON is passed over",
       link("badbase"),
       1,
       std::nullopt,
       {{base_key(link("badbase")), "{not json", "anon"}, {entry_key(link("badbase"), 1), single, jar(kSourceJar)}},
       entry_key(link("badbase"), 1),
       true},
      {"the cookie source's jar after the anonymous pass",
       link("source"),
       2,
       std::nullopt,
       {{entry_key(link("source"), 2), single, jar(kSourceJar)}},
       entry_key(link("source"), 2),
       true},
      {"anonymous before the account, whatever the key order",
       link("order"),
       1,
       std::nullopt,
       {{entry_key(link("order"), 1), single, jar(kSourceJar)}, {base_key(link("order")), single, "anon"}},
       base_key(link("order")),
       false},
      {"a file saved as other is never reused",
       link("other"),
       1,
       std::nullopt,
       {{entry_key(link("other"), 1), single, "other"}},
       std::nullopt,
       true},
      {"another account's jar",
       link("otherjar"),
       1,
       std::nullopt,
       {{entry_key(link("otherjar"), 1), single, jar(kJobJar)}},
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    for (const auto& [key, text, auth] : c.files) put(key, text, auth);
    int asked = 0;
    // Answers with the same jar whatever it is asked, and counts the calls, so a row can tell a
    // lookup that needed the account from one that did not.
    CookieChooser chooser = [&](const std::string&, const std::optional<std::string>&) {
      ++asked;
      CookieSource source;
      source.cookies_txt = kSourceJar;
      return source;
    };
    auto found = player_info_json(c.link, c.index, c.cookies, chooser);
    // With value_or, a missing result becomes the path "none" and fails the comparison under the
    // row's name, instead of throwing and ending the remaining rows.
    if (c.found) EXPECT_EQ(found.value_or("none").string(), file_of(*c.found)) << c.name;
    else EXPECT_FALSE(found.has_value()) << c.name << ": " << found.value_or("").string();
    // Only whether the source was asked matters here, not how many times.
    EXPECT_EQ(asked > 0, c.source_asked) << c.name;
  }
}

// A local path, a file address, another scheme and an empty string must all return before the
// cookie source or the folder is touched.
TEST_F(PasteMetadata, ALocalPathNeverTouchesTheCache) {
  int asked = 0;
  CookieChooser chooser = [&](const std::string&, const std::optional<std::string>&) {
    ++asked;
    return CookieSource{};
  };
  for (const char* path : {"/home/me/film.mkv", "file:///home/me/film.mkv", "ytdl://e.com/v", ""})
    EXPECT_FALSE(player_info_json(path, 1, std::nullopt, chooser).has_value()) << path;
  EXPECT_EQ(asked, 0);
  // Holds because this test stores nothing itself: the folder could only have been made by the
  // lookup.
  EXPECT_FALSE(fs::exists(info_json_dir())) << "nothing was made or read";
}

// What the stored files say of a link's video: the entry key first, the base
// key for video 1 only, the first line only, codecs without letter case.
TEST_F(PasteMetadata, ALinkIsKnownSoundOnlyFromItsStoredExtraction) {
  // Adds the braces around the fields, so a row shows only the codecs that matter to it.
  auto line = [](const char* codecs) { return std::string("{") + codecs + "}"; };
  struct Case {
    const char* name;
    int index;
    // No value means that no file is written, which differs from an empty string: that writes an
    // empty file, and an empty file gives an answer of its own.
    std::optional<std::string> entry;  // the file of the video's entry key
    std::optional<std::string> base;   // the base key's
    bool sound;
  };
  // A link is sound only when acodec names a codec and vcodec is missing, null or "none". The
  // first file whose first line can be read decides alone. A broken line lets video 1 go on to the
  // base file, but an empty one reads as {}, which names no acodec: the answer is then no, even
  // where the base file says sound.
  const std::vector<Case> cases = {
      {"vcodec none, acodec aac", 1, line(R"("vcodec": "none", "acodec": "aac")"), std::nullopt, true},
      {"no vcodec, acodec aac", 1, line(R"("acodec": "aac")"), std::nullopt, true},
      {"letter case", 1, line(R"("vcodec": "NONE", "acodec": "AAC")"), std::nullopt, true},
      {"null vcodec", 1, line(R"("vcodec": null, "acodec": "opus")"), std::nullopt, true},
      {"a picture", 1, line(R"("vcodec": "h264", "acodec": "aac")"), std::nullopt, false},
      {"neither", 1, line(R"("vcodec": "none", "acodec": "none")"), std::nullopt, false},
      {"no acodec", 1, line(R"("vcodec": "none")"), std::nullopt, false},
      {"the entry decides first", 1, line(R"("vcodec": "h264", "acodec": "aac")"),
       line(R"("vcodec": "none", "acodec": "aac")"), false},
      {"only the base", 1, std::nullopt, line(R"("vcodec": "none", "acodec": "aac")"), true},
      {"video 2 does not read the base", 2, std::nullopt, line(R"("vcodec": "none", "acodec": "aac")"), false},
      {"video 2's entry", 2, line(R"("vcodec": "none", "acodec": "mp3")"), std::nullopt, true},
      {"a first line that is no JSON is passed over", 1, std::string("{not json\n") + R"({"acodec": "aac"})",
       line(R"("vcodec": "none", "acodec": "aac")"), true},
      {"no JSON and nothing else", 1, std::string("{not json"), std::nullopt, false},
      {"only the first line counts", 1,
       line(R"("vcodec": "h264")") + "\n" + line(R"("vcodec": "none", "acodec": "aac")"), std::nullopt, false},
      {"an empty first line reads as {}", 1, std::string("\n") + line(R"("acodec": "aac")"),
       line(R"("vcodec": "none", "acodec": "aac")"), false},
      {"an empty file reads as {}", 1, std::string(), line(R"("vcodec": "none", "acodec": "aac")"), false},
      {"nothing stored", 1, std::nullopt, std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new link for each row, since files from earlier rows stay in the folder.
    const std::string link = "https://e.com/sound/" + std::to_string(++n);
    // The "other" context is one player_info_json never reuses. The codecs are still read from
    // such a file, so this question does not depend on the account.
    if (c.entry) put(entry_key(link, c.index), *c.entry, "other");
    if (c.base) put(base_key(link), *c.base, "other");
    EXPECT_EQ(link_known_audio_only(link, c.index), c.sound) << c.name;
  }
  const std::string yt = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  // The stored file does describe a sound, and the answer is still no: the lookup goes by link
  // keys and does not try the video id.
  put(youtube_video_id(yt).value(), line(R"("vcodec": "none", "acodec": "aac")"), "anon");
  EXPECT_FALSE(link_known_audio_only(yt, 1)) << "a YouTube video has no link key";
}

}  // namespace
}  // namespace vesk::player
