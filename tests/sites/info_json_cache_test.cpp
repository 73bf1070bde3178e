/*
 * Checks the disk cache of yt-dlp's info JSON: storing, pruning, reusing and forgetting entries,
 * and reading expiry times from format links. An entry is a pair of files named after its key, the
 * document itself and a meta file with the auth tag, the time of saving and the earliest expiry.
 * The store and reuse functions find their directory through the application's folder setting,
 * which the fixture points at a temporary directory. The reuse tests mostly write the meta by hand
 * and pass a fixed time, so that limits can be met to the second.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/core/folders.h"
#include "app/core/json_forms.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_reuse.h"
#include "app/sites/info_json_store.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The folder setting lives outside the fixture, so TearDown has to put the default back or later
// tests would see this directory. GoogleTest builds a new fixture for each test, which gives each
// its own `docs`.
class InfoJsonCache : public ::testing::Test {
 protected:
  void SetUp() override {
    AppFolders folders;
    folders.documents_dir = docs.path();
    set_app_folders(folders);
  }
  void TearDown() override { set_app_folders({}); }

  // Spelled out here instead of calling info_json_dir(), so the first test can compare the two.
  fs::path dir() const { return docs.path() / "cache" / "info_json"; }
  // Sets access and modification time alike and drops the fraction of a second, so a file can come
  // out up to one second older than asked.
  void set_mtime(const fs::path& path, double seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // A meta file written by hand for the reuse tests.
  void put_entry(const std::string& key, const Json& meta) {
    fs::create_directories(dir());
    // An empty object is enough for the document, because the reuse tests vary only the meta
    // beside it.
    write_file(dir() / (key + ".info.json"), "{}");
    write_file(dir() / (key + ".meta.json"), to_page_json(meta));
  }

  TempDir docs;
};

// The escape in the title and the number 1.50 would change if the line were parsed and written
// again, so they reveal a store that is not verbatim. The two expiry times come in query form and
// in path form, and the second is the earlier: 1712340000 against 1712349999. The last two formats
// have no usable link and must not disturb the search.
const std::string kYoutubeLine =
    R"({"id": "dQw4w9WgXcQ", "extractor": "youtube", "title": "T\u00e9", "duration": 1.50, )"
    R"("formats": [{"url": "https://r1.googlevideo.com/videoplayback?expire=1712349999&x=1"}, )"
    R"({"url": "https://r2.googlevideo.com/videoplayback/expire/1712340000/id/2"}, {"url": null}, {}]})";

TEST_F(InfoJsonCache, StoresYoutubeLinesVerbatim) {
  EXPECT_EQ(info_json_dir(), dir());
  // The blanks and the newline around the line are trimmed before it is stored.
  auto path = store_info_json("  " + kYoutubeLine + "\n", "anon");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir() / "dQw4w9WgXcQ.info.json");
  EXPECT_EQ(read_file(*path), kYoutubeLine);
  std::string meta = read_file(dir() / "dQw4w9WgXcQ.meta.json");
  // The raw text is compared, not the parsed value, which pins the order of the keys and the
  // spacing as well.
  EXPECT_TRUE(meta.starts_with(R"({"auth": "anon", "saved_at": )")) << meta;
  EXPECT_TRUE(meta.ends_with(R"(, "min_expire": 1712340000})")) << meta;
  EXPECT_EQ(meta.find('\n'), std::string::npos);
  double saved = Json::parse(meta)["saved_at"].get<double>();
  EXPECT_NEAR(saved, wall_clock_seconds(), 5);

  // Stored again, the pair carries the second store's time; "other" is stored too.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(store_info_json(kYoutubeLine, "other"));
  Json again = Json::parse(read_file(dir() / "dQw4w9WgXcQ.meta.json"));
  EXPECT_EQ(again["auth"], "other");
  EXPECT_GT(again["saved_at"].get<double>(), saved);
  // Two files after two stores: the second pair replaced the first, and no temporary file stayed
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), {}), 2);
}

// Each row breaks one condition: a playlist, no formats, a missing or empty id, another extractor,
// an id that would leave the directory, JSON that is no object, and text that is no JSON.
TEST_F(InfoJsonCache, RefusesLinesThatAreNoSingleYoutubeVideo) {
  const char* refused[] = {
      R"({"id": "a", "extractor": "youtube", "_type": "playlist", "formats": [{}]})",
      R"({"id": "a", "extractor": "youtube", "formats": []})",
      R"({"extractor": "youtube", "formats": [{}]})",
      R"({"id": "", "extractor": "youtube", "formats": [{}]})",
      R"({"id": "a", "extractor": "vimeo", "formats": [{}]})",
      R"({"id": "../evil", "extractor": "youtube", "formats": [{}]})",
      R"(["not", "a", "map"])",
      "not json",
  };
  for (const char* line : refused) EXPECT_EQ(store_info_json(line, "anon"), std::nullopt) << line;
  // A refused line does not even create the directory. This has to be checked before the accepted
  // line below, which creates it.
  EXPECT_FALSE(fs::exists(dir()));
  // The extractor matches despite its case and the ":Tab" suffix, and the elements of `formats`
  // are not inspected.
  EXPECT_TRUE(store_info_json(R"({"id": "a", "extractor": "YouTube:Tab", "_type": "video", "formats": [1]})", "anon"));
}

// A single video is stored under the key of its link, an entry of a larger post under that key
// with "-e" and its index.
TEST_F(InfoJsonCache, StoresOtherLinksUnderLinkAndEntryKeys) {
  const std::string url = "https://example.com/post/1";
  const std::string base = *url_info_json_key(url);
  const std::string single =
      R"({"id": "1", "extractor": "generic", "formats": [{"url": "https://cdn/x?oe=6612AB00"}]})";
  // The noise, the empty line and the broken JSON are skipped one by one, so the good line between
  // them is still stored.
  auto paths = store_url_info_json(url, "[info] noise\n\n" + single + "\n{broken\n", "anon");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], dir() / (base + ".info.json"));
  EXPECT_EQ(read_file(paths[0]), single);
  // The value of `oe` is hexadecimal: 6612AB00 is the Unix time 1712499456.
  EXPECT_EQ(Json::parse(read_file(dir() / (base + ".meta.json")))["min_expire"], 0x6612AB00);

  const std::string entries =
      R"({"id": "a", "extractor": "Instagram", "n_entries": 3, "playlist_index": 1, "formats": [{}]})"
      "\n"
      R"({"id": "b", "extractor": "Instagram", "n_entries": 3, "formats": [{}]})"
      "\n"
      R"({"id": "c", "extractor": "Instagram", "n_entries": 3, "playlist_index": 3, "formats": [{}]})"
      "\n"
      R"({"id": "d", "extractor": "youtube", "playlist_index": 4, "formats": [{}]})"
      "\n";
  // Two of the four lines are stored. The second announces several entries but has no index to
  // build a key from, and the fourth comes from the youtube extractor. The returned paths follow
  // the order of the lines.
  paths = store_url_info_json(url, entries, "jar:abc");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], dir() / (base + "-e1.info.json"));
  EXPECT_EQ(paths[1], dir() / (base + "-e3.info.json"));
  Json meta = Json::parse(read_file(dir() / (base + "-e3.meta.json")));
  std::vector<std::string> keys;
  for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"auth", "saved_at", "min_expire"}));
  EXPECT_EQ(meta["auth"], "jar:abc");
  // With no expiry in the links the key is still written, with null as its value.
  EXPECT_TRUE(meta["min_expire"].is_null());

  // One line announcing three entries is stored under its entry key.
  paths = store_url_info_json("https://example.com/other",
                              R"({"id": "e", "n_entries": 3, "playlist_index": 2, "formats": [{}]})", "anon");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].filename(), *url_info_json_key("https://example.com/other", 2) + ".info.json");
}

// Four calls that must store nothing: no link, a YouTube link, the tag "other" and an empty text.
// The tag is refused here although store_info_json accepts it.
TEST_F(InfoJsonCache, StoresNothingWithoutAKeyOrUnderOther) {
  const std::string line = R"({"id": "1", "extractor": "generic", "formats": [{}]})";
  fs::create_directories(dir());
  write_file(dir() / "old.json", "{}");
  // Far older than the 7200 s limit, so a pruning run would delete this file. Its survival shows
  // that the calls return before they get that far.
  set_mtime(dir() / "old.json", wall_clock_seconds() - 100000);
  EXPECT_TRUE(store_url_info_json("", line, "anon").empty());
  EXPECT_TRUE(store_url_info_json("https://youtu.be/dQw4w9WgXcQ", line, "anon").empty());
  EXPECT_TRUE(store_url_info_json("https://example.com/a", line, "other").empty());
  EXPECT_TRUE(store_url_info_json("https://example.com/a", "", "anon").empty());
  EXPECT_TRUE(fs::exists(dir() / "old.json"));  // nothing was pruned
}

TEST_F(InfoJsonCache, PrunesByModificationTime) {
  fs::create_directories(dir());
  const double now = wall_clock_seconds();
  struct File {
    const char* name;
    double age;
    bool stays;
  };
  // The first row uses 7199 and not 7200 because set_mtime drops fractions: with a current time
  // ending in .9 a file meant to be 7200 s old would be 7200.9 s old and be deleted. Only names
  // ending in .json are candidates, so keep.txt stays despite its age.
  const File files[] = {
      {"edge.info.json", 7199, true}, {"old.info.json", 7300, false}, {"old.meta.json", 7202, false},
      {"stray.json", 90000, false},   {"keep.txt", 90000, true},      {"fresh.meta.json", 10, true},
  };
  for (const auto& f : files) {
    write_file(dir() / f.name, "{}");
    set_mtime(dir() / f.name, now - f.age);
  }
  // A directory with a matching name and an old time must be left alone.
  fs::create_directory(dir() / "folder.json");
  set_mtime(dir() / "folder.json", now - 90000);
  prune_info_json_dir(dir(), now);
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir() / f.name), f.stays) << f.name;
  EXPECT_TRUE(fs::exists(dir() / "folder.json"));

  // Exactly 7200 s old stays.
  write_file(dir() / "exact.json", "{}");
  // Whole seconds avoid the rounding above: the file is kept at 1,007,200 and deleted at
  // 1,007,201.
  set_mtime(dir() / "exact.json", 1'000'000);
  prune_info_json_dir(dir(), 1'000'000 + kInfoJsonMaxAgeS);
  EXPECT_TRUE(fs::exists(dir() / "exact.json"));
  prune_info_json_dir(dir(), 1'000'000 + kInfoJsonMaxAgeS + 1);
  EXPECT_FALSE(fs::exists(dir() / "exact.json"));
}

// The key decides the limits. A video id may be 7200 s old and needs 900 s left before expiry,
// while the other keys here get 600 s and 120 s. An expiry of 0 counts as none, but one that is
// text blocks reuse. A saving time may be text if it reads as a number, and may lie in the future.
// The tag must match exactly, and "other" does not even match itself.
TEST_F(InfoJsonCache, ReuseLimitsAtTheirBoundaries) {
  const double now = 1'700'000'000;
  struct Case {
    std::string key;
    Json meta;
    std::string tag;
    bool reusable;
  };
  const Case cases[] = {
      {"dQw4w9WgXcQ", {{"auth", "anon"}, {"saved_at", now - 7200}, {"min_expire", nullptr}}, "anon", true},
      {"dQw4w9WgXcQ", {{"auth", "anon"}, {"saved_at", now - 7201}, {"min_expire", nullptr}}, "anon", false},
      {"x-1", {{"auth", "anon"}, {"saved_at", now - 600}, {"min_expire", nullptr}}, "anon", true},
      {"u-0123456789abcdef01234567-e2", {{"auth", "anon"}, {"saved_at", now - 601}}, "anon", false},
      {"u-x", {{"auth", "anon"}, {"saved_at", now - 600}}, "anon", true},
      {"u-shapedYTid", {{"auth", "anon"}, {"saved_at", now - 601}}, "anon", false},
      {"dQw4w9WgXcQ", {{"auth", "anon"}, {"saved_at", now}, {"min_expire", now + 900}}, "anon", true},
      {"dQw4w9WgXcQ", {{"auth", "anon"}, {"saved_at", now}, {"min_expire", now + 899}}, "anon", false},
      {"x-1", {{"auth", "anon"}, {"saved_at", now}, {"min_expire", now + 120}}, "anon", true},
      {"x-1", {{"auth", "anon"}, {"saved_at", now}, {"min_expire", now + 119}}, "anon", false},
      {"x-1", {{"auth", "anon"}, {"saved_at", now}, {"min_expire", now - 5}}, "anon", false},
      {"x-1", {{"auth", "anon"}, {"saved_at", now}, {"min_expire", 0}}, "anon", true},
      {"x-1", {{"auth", "anon"}, {"saved_at", now}}, "anon", true},
      {"x-1", {{"auth", "anon"}, {"saved_at", now}, {"min_expire", "soon"}}, "anon", false},
      {"x-1", {{"auth", "anon"}}, "anon", false},
      {"x-1", {{"auth", "anon"}, {"saved_at", ""}}, "anon", false},
      {"x-1", {{"auth", "anon"}, {"saved_at", std::to_string(now - 10)}}, "anon", true},
      {"x-1", {{"auth", "anon"}, {"saved_at", "letters"}}, "anon", false},
      {"x-1", {{"auth", "anon"}, {"saved_at", now + 5000}}, "anon", true},
      {"x-1", {{"auth", "anon"}, {"saved_at", now}}, "jar:abc", false},
      {"x-1", {{"auth", "Anon"}, {"saved_at", now}}, "anon", false},
      {"x-1", {{"saved_at", now}}, "anon", false},
      {"x-1", {{"auth", "other"}, {"saved_at", now}}, "other", false},
      {"", {{"auth", "anon"}, {"saved_at", now}}, "anon", false},
  };
  for (const auto& c : cases) {
    // Rows share one fixture, so the entry of the row before is removed by hand. SetUp has to run
    // again before the lookup, because TearDown has cleared the folder setting through which the
    // directory is found.
    TearDown();
    fs::remove_all(dir());
    SetUp();
    // The row with the empty key writes no files and checks only that the lookup refuses such a
    // key.
    if (!c.key.empty()) put_entry(c.key, c.meta);
    auto path = reusable_info_json(c.key, c.tag, now);
    EXPECT_EQ(path.has_value(), c.reusable) << c.key << " " << c.meta.dump() << " " << c.tag;
    if (path) {
      EXPECT_EQ(*path, dir() / (c.key + ".info.json"));
    }
  }
}

// An entry needs both of its files, and a meta that is broken, empty, not an object or not UTF-8
// must give nullopt instead of an exception.
TEST_F(InfoJsonCache, DamagedEntriesAreNeverReusedAndForgettingIsQuiet) {
  const double now = 1'700'000'000;
  put_entry("x-1", {{"auth", "anon"}, {"saved_at", now}});
  fs::remove(dir() / "x-1.info.json");
  EXPECT_EQ(reusable_info_json("x-1", "anon", now), std::nullopt);  // meta alone
  put_entry("x-2", {{"auth", "anon"}, {"saved_at", now}});
  fs::remove(dir() / "x-2.meta.json");
  EXPECT_EQ(reusable_info_json("x-2", "anon", now), std::nullopt);  // document alone
  for (const char* meta : {"{broken", "[1, 2]", "\xff\xfe", "", "null"}) {
    fs::create_directories(dir());
    write_file(dir() / "x-3.info.json", "{}");
    write_file(dir() / "x-3.meta.json", meta);
    EXPECT_EQ(reusable_info_json("x-3", "anon", now), std::nullopt) << meta;
  }
  // A key with a path in it is refused, although files named x-3 do exist.
  EXPECT_EQ(reusable_info_json("../x-3", "anon", now), std::nullopt);

  // A fresh store is reusable at once under its own tag only.
  const std::string line = R"({"id": "1", "extractor": "generic", "formats": [{}]})";
  auto paths = store_url_info_json("https://example.com/fresh", line, "anon");
  ASSERT_EQ(paths.size(), 1u);
  const std::string key = *url_info_json_key("https://example.com/fresh");
  // The store stamps the entry with the current time, so the fixed `now` is left out here.
  EXPECT_EQ(reusable_info_json(key, "anon"), paths[0]);
  EXPECT_EQ(reusable_info_json(key, "browser:0123456789abcdef"), std::nullopt);

  forget_info_json(key);
  EXPECT_FALSE(fs::exists(dir() / (key + ".info.json")));
  EXPECT_FALSE(fs::exists(dir() / (key + ".meta.json")));
  forget_info_json(key);    // nothing left: no error
  forget_info_json("x-1");  // only the meta file was left
  EXPECT_FALSE(fs::exists(dir() / "x-1.meta.json"));
  // From the cache directory "../victim" leads to exactly this file, so it survives only if the
  // key is refused.
  write_file(docs.path() / "cache" / "victim.info.json", "{}");
  forget_info_json("../victim");
  EXPECT_TRUE(fs::exists(docs.path() / "cache" / "victim.info.json"));
}

// One thread keeps replacing a document while the test reads it. The two versions have the same
// length and differ in their padding, so a cut or mixed text equals neither. The size of 200,000
// characters makes it likely that a write in place would be caught halfway.
TEST_F(InfoJsonCache, ConcurrentReadersNeverSeeAHalfWrittenDocument) {
  std::string padding(200000, 'p');
  const std::string first = R"({"id": "1", "extractor": "generic", "pad": ")" + padding + R"(", "formats": [{}]})";
  std::replace(padding.begin(), padding.end(), 'p', 'q');
  const std::string second = R"({"id": "1", "extractor": "generic", "pad": ")" + padding + R"(", "formats": [{}]})";
  const std::string url = "https://example.com/big";
  // Stored before the thread starts, so the first read already finds a complete file.
  ASSERT_EQ(store_url_info_json(url, first, "anon").size(), 1u);
  const fs::path info = dir() / (*url_info_json_key(url) + ".info.json");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) store_url_info_json(url, i % 2 ? first : second, "anon");
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    std::string seen = read_file(info);
    // Counted here and checked after the join. An ASSERT inside the loop would return while the
    // thread is still joinable, and its destructor would end the program.
    if (seen != first && seen != second) ++torn;
  }
  // The thread holds references to local variables, so it must finish before the test returns.
  writer.join();
  EXPECT_EQ(torn, 0);
}

// Compares two readers of expiry times on the same links. The YouTube one knows only `expire` in
// lower case, in the query or the path. The general one also takes the other names in the table,
// in either case, and reads `oe` as eight hexadecimal digits.
TEST(InfoJsonExpiry, FormatUrlRules) {
  auto info = [](std::vector<Json> urls) {
    Json formats = Json::array();
    for (auto& u : urls) formats.push_back(Json{{"url", u}});
    // The link outside `formats` carries an earlier time than the rows do, so it would win if it
    // were read by mistake.
    return Json{{"url", "https://top/?expire=1000000000"}, {"formats", formats}};
  };
  using Opt = std::optional<long long>;
  struct Case {
    std::vector<Json> urls;
    Opt youtube;
    Opt general;
  };
  // From the 12 digits 171234999912 the YouTube reader takes the first eleven, while the general
  // one takes nothing. With two times in one link the first reader keeps the first and the general
  // one the smaller. Across several links both return the smallest.
  const Case cases[] = {
      {{"https://a/?expire=1712349999"}, 1712349999, 1712349999},
      {{"https://a/videoplayback/expire/1712349999/x"}, 1712349999, 1712349999},
      {{"https://a/?Expires=1712349999"}, std::nullopt, 1712349999},
      {{"https://a/?x-expires=1712349999"}, std::nullopt, 1712349999},
      {{"https://a/?EXPIRE=1712349999"}, std::nullopt, 1712349999},
      {{"https://a/?oe=6612AB00"}, std::nullopt, 0x6612AB00},
      {{"https://a/?oe=6612AB00F"}, std::nullopt, std::nullopt},
      {{"https://a/?expire=171234999912"}, 17123499991, std::nullopt},
      {{"https://a/?expire=17123499"}, std::nullopt, std::nullopt},
      {{"https://a/?expire=1712349999&expire=1712340000"}, 1712349999, 1712340000},
      {{"https://a/?expire=1712349999", "https://b/?expire=1712300000"}, 1712300000, 1712300000},
      {{"https://a/?v=1", nullptr, ""}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Json i = info(c.urls);
    EXPECT_EQ(info_json_min_expire(i), c.youtube) << i.dump();
    EXPECT_EQ(format_urls_min_expire(i), c.general) << i.dump();
  }
  // A document without `formats`, or with null there, gives nullopt and does not throw.
  EXPECT_EQ(info_json_min_expire(Json{{"id", 1}}), std::nullopt);
  EXPECT_EQ(format_urls_min_expire(Json{{"formats", nullptr}}), std::nullopt);
}

}  // namespace
}  // namespace vesk
