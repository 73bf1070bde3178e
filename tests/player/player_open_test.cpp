// The pure parts of opening: the video index and selection items, the
// quoting of hook option values, the engine options, the link audio-track
// filter, the failure classes and their results, and the retained links and
// sites with their one-hour lifetime, the seek target, and what
// player_available answers.
#include <gtest/gtest.h>

#include "app/core/page_channel.h"
#include "app/player/engine_options.h"
#include "app/player/mpv_library.h"
#include "app/player/native_player.h"
#include "app/player/open_failures.h"
#include "app/player/open_records.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk::player {
namespace {

// Only a JSON integer of at least 1 is taken as the index: 7 stays 7. Zero, negatives, booleans,
// the float 2.0, the text "2", a missing key and null params fall back to 1, so a caller gets a
// usable 1-based index whatever the page sent.
TEST(PlayerOpenRecordsTest, VideoIndexAndSelectionItems) {
  struct Index {
    Json params;
    int expected;
  };
  const std::vector<Index> indexes = {
      {{{"video_index", 7}}, 7},   {{{"video_index", true}}, 1}, {{{"video_index", 0}}, 1}, {{{"video_index", -3}}, 1},
      {{{"video_index", 2.0}}, 1}, {{{"video_index", "2"}}, 1},  {Json::object(), 1},       {Json(nullptr), 1}};
  for (const auto& c : indexes) EXPECT_EQ(video_index_of(c.params), c.expected) << c.params;

  struct Item {
    std::string source;
    int index;
    std::optional<std::string> expected;
  };
  // A source holding the separator is split, its parts trimmed and blank ones dropped before
  // counting: in the first row the middle part vanishes, so index 2 gives b.mp4. A source without
  // the separator comes back untouched, spaces included, even for index 5. An index past the last
  // part, or a source of separators alone, has no item.
  const std::vector<Item> items = {
      {"a.mp4|MULTI|  |MULTI|b.mp4", 2, "b.mp4"}, {" a.mp4 |MULTI|b.mp4", 1, "a.mp4"}, {"  a.mp4  ", 5, "  a.mp4  "},
      {"a.mp4|MULTI|b.mp4", 3, std::nullopt},     {"|MULTI|", 1, std::nullopt},
  };
  for (const auto& c : items) EXPECT_EQ(selection_item(c.source, c.index), c.expected) << c.source << " " << c.index;
}

// The form is %n% followed by n bytes, so mpv reads exactly that many and commas, colons, brackets
// and equals signs in the value need no escaping. The count is in bytes, not characters: the one
// accented letter in the third line is two UTF-8 bytes and gives %2%.
TEST(PlayerOpenRecordsTest, HookValuesAreLengthPrefixedInBytes) {
  EXPECT_EQ(mpv_kv_value("abc"), "%3%abc");
  EXPECT_EQ(mpv_kv_value(""), "%0%");
  EXPECT_EQ(mpv_kv_value("\xC3\xA9"), "%2%\xC3\xA9");
  EXPECT_EQ(mpv_kv_value("/tmp/a b,c:d]=e"), "%15%/tmp/a b,c:d]=e");
}

TEST(PlayerOpenRecordsTest, ALinksAudioTracksKeepOneFormatGroup) {
  auto track = [](const char* id, const char* label, bool selected = false, bool is_default = false) {
    return Json{{"id", id}, {"label", label}, {"selected", selected}, {"default", is_default}};
  };
  // The key is the label's leading format id without its final track number: 251-21 gives 251, and
  // 251-drc-21 gives 251-drc, which stays apart from plain 251. A label of another shape is its
  // own key.
  EXPECT_EQ(audio_group_key("251-21 - audio only (English)"), "251");
  EXPECT_EQ(audio_group_key("251-drc-21 - audio only"), "251-drc");
  EXPECT_EQ(audio_group_key("English"), "English");
  struct Case {
    const char* what;
    Json audio;
    std::vector<std::string> kept;
  };
  // The first entry in list order that is selected or default decides the group, which is why
  // track 1 wins in the fourth case although track 2 is selected. With no such entry the largest
  // group is kept (three 140 tracks against two 251 tracks), and the earlier one when sizes are
  // equal.
  const std::vector<Case> cases = {
      {"the selected entry's group",
       Json::array({track("1", "251-1 - audio only (en)"), track("2", "251-2 - audio only (fr)"),
                    track("3", "140-1 - audio only (en)", true), track("4", "140-2 - audio only (fr)")}),
       {"3", "4"}},
      {"the largest group when nothing is chosen",
       Json::array({track("1", "251-1 - audio only"), track("2", "251-2 - audio only"),
                    track("3", "140-1 - audio only"), track("4", "140-2 - audio only"),
                    track("5", "140-3 - audio only")}),
       {"3", "4", "5"}},
      {"the earliest on a tie",
       Json::array({track("1", "251-1 - audio only"), track("2", "251-2 - audio only"),
                    track("3", "140-1 - audio only"), track("4", "140-2 - audio only")}),
       {"1", "2"}},
      {"an earlier default wins over a later selection",
       Json::array({track("1", "251-1 - audio only", false, true), track("2", "140-1 - audio only", true)}),
       {"1"}},
      {"plain labels are groups of their own", Json::array({track("1", "English"), track("2", "French")}), {"1"}},
      {"empty labels group by id", Json::array({track("7", ""), track("8", "", true)}), {"8"}},
  };
  for (const auto& c : cases) {
    // The video track has the same id "1" as several audio tracks, so a filter that matched ids
    // across kinds would show up in the video comparison below.
    const Json tracks = {{"video", Json::array({{{"id", "1"}}})}, {"audio", c.audio}, {"sub", Json::array()}};
    const Json filtered = filter_link_audio_tracks(tracks, "https://example.com/v");
    std::vector<std::string> kept;
    for (const Json& e : filtered["audio"]) kept.push_back(e["id"]);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(filtered["video"], tracks["video"]);
    EXPECT_EQ(filter_link_audio_tracks(tracks, "/local/file.mkv"), tracks) << "files are never filtered";
    EXPECT_EQ(filter_link_audio_tracks(tracks, "ytdl://https://example.com/v"), tracks);
  }
}

// The lines are read in order and the first one that matches decides: a bot line before a 429
// gives bot_check, the reverse order gives rate_limited. Matching ignores case and accepts the
// curly apostrophe as well as the straight one.
TEST(PlayerOpenFailuresTest, BlocksAndLoginWallsFromTheHooksErrorLines) {
  EXPECT_EQ(hook_block({"ERROR: Sign in to confirm you\u2019re NOT a bot"}), "bot_check");
  EXPECT_EQ(hook_block({"confirm that you are not a bot", "HTTP Error 429"}), "bot_check");
  EXPECT_EQ(hook_block({"too many requests", "confirm you're not a bot"}), "rate_limited");
  EXPECT_EQ(hook_block({"something else"}), std::nullopt);
  EXPECT_EQ(hook_block({}), std::nullopt);

  const ServiceListed listed = [](const std::string& service) { return service == "instagram"; };
  struct Wall {
    std::vector<std::string> errors;
    std::string url;
    Json expected;
  };
  // Rows one and two carry the same kind of error but differ in address: the instagram link is
  // reported as private and listed, while example.com has no service and gets the general
  // signed-in message. In rows four and five a rate limit or bot phrase stands beside the private
  // one, and then there is no login wall at all.
  const std::vector<Wall> walls = {
      {{"ERROR: This is a PRIVATE VIDEO"},
       "https://www.instagram.com/p/x",
       {{"ok", false},
        {"error", "This video is private"},
        {"reason", "login_required"},
        {"service", "instagram"},
        {"private", true},
        {"listed", true}}},
      {{"this video is private"},
       "https://example.com/v",
       {{"ok", false},
        {"error", "This link requires a signed-in account"},
        {"reason", "login_required"},
        {"service", nullptr},
        {"private", false},
        {"listed", false}}},
      {{"Sign in if you\u2019ve been granted access"},
       "https://example.com/v",
       {{"ok", false},
        {"error", "This link requires a signed-in account"},
        {"reason", "login_required"},
        {"service", nullptr},
        {"private", false},
        {"listed", false}}},
      {{"private video", "HTTP Error 429"}, "https://example.com/v", nullptr},
      {{"private video but not a bot"}, "https://example.com/v", nullptr},
      {{}, "https://example.com/v", nullptr},
  };
  for (const auto& w : walls) {
    // An absent result is turned into a JSON null, so "no wall" can be written as nullptr in the
    // same table as the full records.
    auto result = login_wall_result(w.errors, w.url, listed);
    EXPECT_EQ(result.value_or(Json(nullptr)), w.expected) << w.url;
  }
  // Both conditions must hold: the flag is true and the count is 0. A single counted event, or a
  // false flag, is enough to deny it.
  EXPECT_TRUE(refusal_means_private(true, 0));
  EXPECT_FALSE(refusal_means_private(true, 1));
  EXPECT_FALSE(refusal_means_private(false, 0));
  // Key order is part of the record the page reads.
  EXPECT_EQ(stream_refused_result().dump(), Json({{"ok", false},
                                                  {"reason", "stream_refused"},
                                                  {"error", "The server refused to stream this video to the player"}})
                                                .dump());
}

TEST(PlayerOpenFailuresTest, RetainedLinksAndSitesLastOneHour) {
  EXPECT_EQ(site_key("https://www.youtube.com/watch?v=1"), site_key("YTDL://https://youtu.be/2"));
  EXPECT_EQ(site_key("https://Media.Example.com:8443/a"), "media.example.com");
  EXPECT_NE(site_key("https://a.example.com/"), site_key("https://b.example.com/"));
  EXPECT_EQ(site_key("example.com/a"), std::nullopt);

  // The memory reads its clock through this reference, so assigning to now ages the entries
  // without sleeping. Times are in seconds, starting at 1000.
  double now = 1000;
  RetainedMemory memory([&] { return now; });
  memory.retain_link("https://example.com/v");
  Json result = memory.private_result("ytdl://https://example.com/v", nullptr);
  EXPECT_EQ(result, Json({{"ok", false},
                          {"reason", "private_preview_unsupported"},
                          {"service", nullptr},
                          {"listed", false},
                          {"error", "This private content can't be previewed"}}));
  // The limit is inclusive: at an age of exactly 3600 the entries still count, at 3601 they are
  // gone. Asking does not renew them, since the reads made here at 3600 do not keep them alive one
  // second later.
  for (double age : {3599.0, 3600.0}) {
    now = 1000 + age;
    EXPECT_TRUE(memory.link_retained("https://example.com/v")) << age;
    EXPECT_TRUE(memory.site_retained("example.com")) << age;
  }
  now = 1000 + 3601;
  EXPECT_FALSE(memory.link_retained("https://example.com/v"));
  EXPECT_FALSE(memory.site_retained("example.com"));
  EXPECT_FALSE(memory.site_retained(std::nullopt));
  // An empty link has no site, so nothing may be stored for it. An entry under the empty text
  // would otherwise make unrelated addresses without a site look retained.
  memory.private_result("", nullptr);
  EXPECT_FALSE(memory.site_retained(""));
}

// The target is text with three decimals, rounded rather than cut: 12.3456 becomes 12.346. Numeric
// texts may have spaces around them, and negative values pass through. A boolean is refused rather
// than read as 0 or 1, and so are null, arrays and texts that are no number.
TEST(PlayerEngineOptionsTest, SeekTargetsHaveThreeDecimalsAndTextsReadAsNumbers) {
  struct Case {
    Json value;
    const char* target;
  };
  for (const Case& c :
       {Case{12.3456, "12.346"}, Case{3, "3.000"}, Case{"0.3", "0.300"}, Case{" 7.25 ", "7.250"}, Case{-1.5, "-1.500"}})
    EXPECT_EQ(seek_target(c.value), c.target) << c.value;
  for (const Json& refused : {Json(nullptr), Json(true), Json("later"), Json::array({1})})
    EXPECT_THROW(seek_target(refused), std::invalid_argument) << refused;
}

TEST(PlayerEngineOptionsTest, TheBaseMapAndEachTrysResolverOptions) {
  BaseOptionsInput input;
  input.is_link = true;
  input.link_index = 2;
  input.ytdlp_path = "/usr/bin/yt-dlp";
  // The comma and space are deliberate: commas separate the entries of ytdl-raw-options, so
  // without the %18% prefix expected below this value would be split in two.
  input.js_runtimes = "node:/opt/node, v2";
  // A margin may be a number or a numeric text, and both come out with six decimals. The third key
  // names a real engine option, to show that a key sent among the margins cannot replace one.
  input.margins = {{"top", 0.1}, {"bottom", "0.05"}, {"ytdl-raw-options", 1}};
  const MpvOptions base = base_engine_options(input);
  // Returns the first entry of that name, and nullopt when there is none, so an option left out
  // can be told from one set to an empty text.
  auto value = [](const MpvOptions& o, const std::string& name) -> std::optional<std::string> {
    for (const auto& [k, v] : o)
      if (k == name) return v;
    return std::nullopt;
  };
  EXPECT_EQ(value(base, "vo"), "null");
  EXPECT_EQ(value(base, "background"), std::nullopt);
  EXPECT_EQ(value(base, "script-opts"), "ytdl_hook-ytdl_path=/usr/bin/yt-dlp");
  // The link index becomes playlist-items. Being a plain number, it needs no length prefix.
  EXPECT_EQ(value(base, "ytdl-raw-options"), "js-runtimes=%18%node:/opt/node, v2,playlist-items=2");
  EXPECT_EQ(value(base, "video-margin-ratio-top"), "0.100000");
  EXPECT_EQ(value(base, "video-margin-ratio-bottom"), "0.050000");
  EXPECT_EQ(value(base, "video-margin-ratio-left"), std::nullopt);
  EXPECT_EQ(value(base, "video-margin-ratio-ytdl-raw-options"), std::nullopt) << "only the four sides";
  EXPECT_EQ(value(base, "sub-font"), "Segoe UI Semibold");
  EXPECT_EQ(value(base, "pause"), "yes");

  // Given both a cookie file and a browser, the file wins and chrome does not appear in the
  // result. The path is 16 bytes long, space included, hence %16%.
  const MpvOptions with_jar = with_raw_options(base, raw_options_of(input, "/tmp/x y/jar.txt", "chrome"));
  EXPECT_EQ(value(with_jar, "ytdl-raw-options"),
            "js-runtimes=%18%node:/opt/node, v2,playlist-items=2,cookies=%16%/tmp/x y/jar.txt");
  EXPECT_EQ(value(base, "ytdl-raw-options"), "js-runtimes=%18%node:/opt/node, v2,playlist-items=2")
      << "a try never changes the base map";
  // Without a runtime its entry disappears completely, leaving no empty one behind. With no cookie
  // file either, the browser is used as the cookie source.
  input.js_runtimes.reset();
  EXPECT_EQ(raw_options_of(input, std::nullopt, "firefox:default"),
            "playlist-items=2,cookies-from-browser=%15%firefox:default");

  input.composition = true;
  input.known_audio_only = true;
  const MpvOptions shown = base_engine_options(input);
  EXPECT_EQ(value(shown, "vo"), "libmpv");
  EXPECT_EQ(value(shown, "background-color"), "#0B0C0E");
  EXPECT_EQ(value(shown, "script-opts"), "ytdl_hook-ytdl_path=/usr/bin/yt-dlp,ytdl_hook-all_formats=no");
  // A side whose value is no number stops the whole map with an exception, whereas an unknown key
  // was merely ignored above.
  input.margins = {{"top", "wide"}};
  EXPECT_THROW(base_engine_options(input), std::invalid_argument);

  // Null means the default size. Otherwise each side is cut to an integer and raised to at least
  // 1, so 0 gives 1 and 2160.7 gives 2160. An array with a single side is refused.
  EXPECT_EQ(render_size_of(nullptr), std::make_pair(1280, 720));
  EXPECT_EQ(render_size_of(Json::array({0, 2160.7})), std::make_pair(1, 2160));
  EXPECT_THROW(render_size_of(Json::array({1})), std::invalid_argument);
}

}  // namespace
}  // namespace vesk::player

namespace vesk::player {
namespace {

TEST(PlayerAvailability, NamesTheLibraryAndTheDiagnosticSwitches) {
  PageEvents page;
  NativePlayer player([] { return nullptr; }, page);
  Json available = player.available();
  std::vector<std::string> keys;
  for (auto& [key, value] : available.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "available", "path", "composition", "diag", "diagFs"}));
  EXPECT_EQ(available["ok"], true);
  // The expected values come from the same lookup the player uses, so the test holds on machines
  // with and without the library. Composition follows the library's presence too.
  const auto path = mpv_library_path();
  EXPECT_EQ(available["available"], path.has_value());
  EXPECT_EQ(available["composition"], path.has_value());
  EXPECT_EQ(available["path"], path ? Json(*path) : Json(nullptr));
  struct Switch {
    const char* value;
    bool on;
  };
  // A switch is on when its variable holds any text, "0" included; unset and empty both mean off.
  // The same player is asked on each pass, which shows that the variables are read at the call and
  // not at construction.
  for (const Switch& s : {Switch{nullptr, false}, Switch{"", false}, Switch{"0", true}, Switch{"yes", true}}) {
    const auto value = s.value ? std::optional<std::string>(s.value) : std::nullopt;
    test::ScopedEnv moves("VESK_DIAG_DEPLACEMENT", value);
    test::ScopedEnv full_screen("VESK_DIAG_FS", value);
    available = player.available();
    EXPECT_EQ(available["diag"], s.on) << (s.value ? s.value : "unset");
    EXPECT_EQ(available["diagFs"], s.on) << (s.value ? s.value : "unset");
  }
}

// Without a GUI loop (none yet, or ended) the window cannot be reached: the
// full-screen commands answer their failure and the log says why.
class PlayerWithoutGuiLoop : public test::UserDataTest {};

TEST_F(PlayerWithoutGuiLoop, FreezeAndFullScreenFailAndSayWhy) {
  PageEvents page;
  NativePlayer player([] { return nullptr; }, page);
  EXPECT_EQ(player.freeze_for_full_screen(), (Json{{"ok", false}, {"error", "Freeze failed"}}));
  EXPECT_EQ(player.full_screen({{"on", true}}), (Json{{"ok", false}, {"error", "Fullscreen failed"}}));
  EXPECT_NE(log().find("player_fullscreen_figer : the GUI loop has ended"), std::string::npos) << log();
  EXPECT_NE(log().find("player_fullscreen : the GUI loop has ended"), std::string::npos) << log();
  // The failed commands leave no trace in the state: no freeze token was handed out, and the
  // player does not believe it is in full screen.
  EXPECT_EQ(player.freeze_token(), 0);
  EXPECT_FALSE(player.is_full_screen());
}

}  // namespace
}  // namespace vesk::player
