// player_open on the real libmpv (vo=null, ao=null): local files and
// selections, links through mpv's link hook and the real yt-dlp against a
// loopback site, the stored paste-time extraction (no second extraction),
// the failure classes and the signed-in retry through a stand-in yt-dlp,
// cancelling, and the engines kept for a quick return.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/core/page_channel.h"
#include "app/info/online/video_info.h"
#include "app/player/native_player.h"
#include "app/sessions/player_release.h"
#include "app/sites/run_memo.h"
#include "app/tools/binaries.h"
#include "app/tools/ytdlp_features.h"
#include "tests/support/eventually.h"
#include "tests/support/player_media.h"
#include "tests/support/recording_page.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"
#include "tests/support/video_site.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::eventually;

const char* const kJar = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tok\n";

class PlayerOpenTest : public test::UserDataTest {
 protected:
  void SetUp() override {
    UserDataTest::SetUp();
    forget_ytdlp_features();
    player.extra_options = {{"ao", "null"}};
    // Cookie text sent with the request wins over the user's own source. own_source is read
    // through the captured fixture, so assigning it in a test takes effect at the next opening.
    player.neighbours.choose_cookies = [this](const std::string&, const std::optional<std::string>& text) {
      if (text) return CookieSource{"explicit", text, std::nullopt, "explicit"};
      return own_source;
    };
  }
  void TearDown() override { forget_ytdlp_features(); }
  // The stand-in yt-dlp, logging its runs beside itself.
  void use_stand_in() {
    // Call this before the first opening of a test. The copy goes into the test's own folder, so
    // its calls.jsonl starts out missing and counts this test's runs alone.
    fs::create_directories(dir / "tools");
    fs::copy_file(fs::path(VESK_TEST_SOURCE_DIR) / "tests/player/fake_player_yt_dlp.py", stand_in);
    ::chmod(stand_in.c_str(), 0755);
    player.neighbours.ytdlp_path = [this] { return stand_in.string(); };
  }
  // One JSON record per line, in the order of the runs. Before the first run there is no file, and
  // the result is empty rather than an error, which lets a test poll this.
  std::vector<Json> runs() const {
    std::vector<Json> out;
    std::ifstream in(dir / "tools" / "calls.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  Json open(const std::string& source, Json more = Json::object()) {
    more["source"] = source;
    return player.open(more);
  }
  size_t log_count(const std::string& needle) const {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  fs::path stand_in = dir / "tools" / "yt-dlp";
  CookieSource own_source{"none", std::nullopt, std::nullopt, "none"};
  test::VideoSite site{dir / "site"};
  PageEvents page;
  // Declared last, so it is destroyed first, while the page it was given and the fields its
  // lambdas read still exist. The null surface makes openings decode without showing anything.
  NativePlayer player{[] { return nullptr; }, page};
};

TEST_F(PlayerOpenTest, AFileOpensAndTheStateTracksAndGesturesDriveIt) {
  Json opened = open(test::quadrant_clip().string());
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  std::vector<std::string> keys;
  for (auto& [key, value] : opened.items()) keys.push_back(key);
  // The keys are compared as a list, so their order counts as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "state", "tracks", "title"})) << "decoding only: no surface keys";
  EXPECT_EQ(opened["state"]["paused"], true);
  EXPECT_EQ(player.engine_source(), test::quadrant_clip().string());

  struct Gesture {
    Json params;
    const char* property;
    std::string expected;
  };
  // The rows run in order on one engine, and "toggle" gives "yes" only because "play" unpaused it
  // just before. Volume is held to 0..130 and speed to 0.1..4, so 150 becomes 130 and a speed of 0
  // becomes 0.1. Switches go by whether the value is empty or zero, not by its meaning: "x" mutes,
  // and "no" shows the subtitles. Without a value, "audio" and "sub" turn their track off.
  const std::vector<Gesture> gestures = {
      {{{"action", "volume"}, {"value", 150}}, "volume", "130.000000"},
      {{{"action", "volume"}, {"value", -5}}, "volume", "0.000000"},
      {{{"action", "speed"}, {"value", 10}}, "speed", "4.000000"},
      {{{"action", "speed"}, {"value", 0}}, "speed", "0.100000"},
      {{{"action", "mute"}, {"value", "x"}}, "mute", "yes"},
      {{{"action", "play"}}, "pause", "no"},
      {{{"action", "toggle"}}, "pause", "yes"},
      {{{"action", "audio"}}, "aid", "no"},
      // Numbers sent as text read as numbers.
      {{{"action", "volume"}, {"value", "55.5"}}, "volume", "55.500000"},
      {{{"action", "speed"}, {"value", " 0.5 "}}, "speed", "0.500000"},
      {{{"action", "mute"}, {"value", 0}}, "mute", "no"},
      {{{"action", "sub-visible"}, {"value", ""}}, "sub-visibility", "no"},
      {{{"action", "sub-visible"}, {"value", "no"}}, "sub-visibility", "yes"},
      {{{"action", "sub"}}, "sid", "no"},
  };
  for (const auto& g : gestures) {
    EXPECT_EQ(player.command(g.params), Json({{"ok", true}})) << g.params.dump();
    EXPECT_EQ(player.engine()->text(g.property), g.expected) << g.params.dump();
  }
  EXPECT_EQ(player.command({{"action", "rewind"}})["error"], "Unknown action rewind");
  EXPECT_EQ(player.command({{"action", "seek"}})["error"], "Command failed");
  // A boolean is no number here, although switches such as mute take values of other types.
  for (const Json& refused : {Json(true), Json("soon"), Json::array({1})})
    EXPECT_EQ(player.command({{"action", "volume"}, {"value", refused}})["error"], "Command failed") << refused;
  EXPECT_EQ(player.command({{"action", "seek"}, {"value", "1.5"}}), Json({{"ok", true}}));
  // The command answers before the seek has landed, so the position is polled instead of read
  // once.
  EXPECT_TRUE(eventually([&] { return std::abs(player.engine()->number("time-pos").value_or(0) - 1.5) < 0.05; }));
  EXPECT_EQ(player.tracks()["tracks"]["audio"].size(), 1u);

  EXPECT_EQ(player.close(), Json({{"ok", true}}));
  EXPECT_EQ(player.state(), Json({{"ok", false}, {"error", "No player"}}));
  EXPECT_EQ(player.tracks(), Json({{"ok", false}, {"error", "No player"}, {"tracks", Json::object()}}));
  EXPECT_EQ(player.command({{"action", "play"}})["error"], "No player");
  // The lift is held by the player and not by the engine, so it is accepted where "play" has just
  // been refused.
  EXPECT_EQ(player.command({{"action", "sub-lift"}, {"value", 0.3}}), Json({{"ok", true}}));
}

TEST_F(PlayerOpenTest, FrameStepsGoForwardForZeroOneOrNoValueAndBackForMinusOne) {
  ASSERT_EQ(open(test::quadrant_clip().string())["ok"], true);
  auto position = [&] { return player.engine()->number("time-pos").value_or(-1); };
  ASSERT_EQ(player.command({{"action", "seek"}, {"value", 1}}), Json({{"ok", true}}));
  // Waits for the seek to finish as well as for the position: a starting point read in the middle
  // of a seek would make the first step's distance meaningless.
  ASSERT_TRUE(eventually([&] { return std::abs(position() - 1) < 0.05 && player.engine()->flag("seeking") == false; }));
  struct Step {
    Json value;
    int direction;
  };
  // A missing value, 0 and an empty text all step forward; going back takes -1, as a number or as
  // text.
  for (const Step& step : {Step{nullptr, 1}, Step{0, 1}, Step{1, 1}, Step{"", 1}, Step{-1, -1}, Step{"-1", -1}}) {
    ASSERT_TRUE(eventually([&] { return player.engine()->flag("seeking") == false; }));
    const double before = position();
    Json params = {{"action", "frame-step"}};
    // Null stands for leaving the key out, not for sending a null.
    if (!step.value.is_null()) params["value"] = step.value;
    EXPECT_EQ(player.command(params), Json({{"ok", true}})) << step.value;
    // Multiplying by the direction lets one test serve both ways. A step back from 1.00 to 0.95
    // gives -0.05 times -1, which is 0.05 and passes; a step the wrong way comes out negative and
    // never passes.
    EXPECT_TRUE(eventually([&] { return (position() - before) * step.direction > 0.02; }))
        << step.value << ": from " << before << " to " << position();
  }
}

TEST_F(PlayerOpenTest, TheSubtitleLiftIsClampedKeptWithoutAnEngineAndRefusedWhenNoNumber) {
  struct Lift {
    Json value;
    double stored;
  };
  // The stored lift stays within 0 and 0.6: 0.9 becomes 0.6 and -1 becomes 0. A missing value,
  // false and an empty text count as 0 and are not errors.
  for (const Lift& lift : {Lift{0.3, 0.3}, Lift{"0.2", 0.2}, Lift{0.9, 0.6}, Lift{-1, 0.0}, Lift{nullptr, 0.0},
                           Lift{false, 0.0}, Lift{"", 0.0}}) {
    Json params = {{"action", "sub-lift"}};
    if (!lift.value.is_null()) params["value"] = lift.value;
    EXPECT_EQ(player.command(params), Json({{"ok", true}})) << lift.value;
    EXPECT_DOUBLE_EQ(player.sub_lift(), lift.stored) << lift.value;
  }
  // Starts from a value other than 0, so that a refusal that reset the lift would show.
  player.command({{"action", "sub-lift"}, {"value", 0.25}});
  EXPECT_EQ(player.command({{"action", "sub-lift"}, {"value", "high"}}),
            Json({{"ok", false}, {"error", "Invalid value"}}));
  EXPECT_DOUBLE_EQ(player.sub_lift(), 0.25) << "a refused value changes nothing";
  ASSERT_EQ(open(test::quadrant_clip().string())["ok"], true);
  EXPECT_EQ(player.command({{"action", "sub-lift"}, {"value", "high"}})["error"], "Invalid value");
  EXPECT_EQ(player.command({{"action", "sub-lift"}, {"value", 0.5}}), Json({{"ok", true}}));
  EXPECT_DOUBLE_EQ(player.sub_lift(), 0.5);
}

TEST_F(PlayerOpenTest, EveryOpeningLogsTheFilesColourLine) {
  const std::string clip = test::quadrant_clip().string();
  ASSERT_EQ(open(clip)["ok"], true);
  const std::string text = log();
  const std::string head = "diagnostic HDR (" + clip + ") : ";
  const auto at = text.find(head);
  ASSERT_NE(at, std::string::npos) << text;
  // Both positions count from the start of the log, so the length is the newline's position less
  // the start of the head and the head's own size.
  const std::string line = text.substr(at + head.size(), text.find('\n', at) - at - head.size());
  // The order is part of the check: piece i must begin with name i, so a property added to the
  // line or moved in it has to change here too.
  const std::vector<std::string> names = {"video-params/pixelformat",
                                          "video-params/hw-pixelformat",
                                          "video-params/primaries",
                                          "video-params/gamma",
                                          "video-params/colormatrix",
                                          "video-params/colorlevels",
                                          "video-params/light",
                                          "video-params/sig-peak",
                                          "video-params/w",
                                          "video-params/h",
                                          "target-colorspace-hint",
                                          "target-prim",
                                          "target-trc",
                                          "target-peak",
                                          "tone-mapping",
                                          "gamut-mapping-mode",
                                          "hdr-compute-peak",
                                          "current-vo",
                                          "hwdec-current",
                                          "gpu-api"};
  std::vector<std::string> pieces;
  // Steps over the three characters of " | " after each piece. The last piece has no bar behind
  // it, takes the rest of the line and ends the loop.
  for (size_t from = 0;;) {
    const size_t bar = line.find(" | ", from);
    pieces.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 3;
  }
  ASSERT_EQ(pieces.size(), names.size()) << line;
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(pieces[i].rfind(names[i] + "=", 0), 0u) << pieces[i];
  EXPECT_EQ(pieces[8], "video-params/w=320") << "the file's own figures";
  EXPECT_NE(line.find("=None"), std::string::npos) << "what the engine cannot report: " << line;
}

TEST_F(PlayerOpenTest, MarginsThatAreNoNumbersLeaveTheLastOnesInPlace) {
  const Json margins = {{"top", 0.1}, {"bottom", 0.1}};
  ASSERT_EQ(open(test::quadrant_clip().string(), {{"marges", margins}})["ok"], true);
  // Bad margins leave open() as an exception and not as an "ok": false answer. They are read
  // before the current engine is touched, which is why the two checks below still find the first
  // opening's margins and source.
  EXPECT_THROW(open(test::quadrant_clip().string(), {{"marges", {{"top", "wide"}}}}), std::invalid_argument);
  EXPECT_EQ(player.box_margins(), margins);
  EXPECT_EQ(player.engine_source(), test::quadrant_clip().string()) << "nothing was closed for the refused opening";
}

TEST_F(PlayerOpenTest, SourcesThatCannotOpenAndSelectionItems) {
  const std::string a = test::quadrant_clip().string(), b = test::tone_mp3().string();
  // The blank item in the middle is dropped and the spaces around the first are no part of its
  // path. That leaves two videos counted from 1: index 2 is the sound, and index 3 is past the
  // end. Had the blank been counted, 3 would have been the sound.
  const std::string selection = " " + a + " |MULTI| |MULTI|" + b;
  struct Case {
    Json params;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json(nullptr), "No source"},
      {Json::object(), "No source"},
      {{{"source", ""}}, "No source"},
      {{{"source", (dir / "missing.mkv").string()}}, "Could not open this source"},
      {{{"source", selection}, {"video_index", 3}}, "Could not open this source"},
      {{{"source", "ytdl://file:///etc/passwd"}}, "Could not open this source"},
      {{{"source", "ytdl://--exec=touch x"}}, "Could not open this source"},
  };
  for (const auto& c : cases) EXPECT_EQ(player.open(c.params), Json({{"ok", false}, {"error", c.error}})) << c.params;

  Json second = open(selection, {{"video_index", 2}});
  ASSERT_EQ(second["ok"], true) << second.dump();
  // The player remembers the whole selection as its source and the item by its index; the engine's
  // path alone names the item. resume_waiting is later asked with that same whole text.
  EXPECT_EQ(player.engine_source(), selection);
  EXPECT_EQ(player.engine_index(), 2);
  EXPECT_EQ(player.engine()->text("path"), b);
}

// Through a link to a folder, "link/../x" is the file beside that folder,
// not the one beside the link: the player plays the file the path names.
TEST_F(PlayerOpenTest, APathThroughALinkWithDotDotPlaysTheFileItNames) {
  fs::create_directories(dir / "real" / "sub");
  fs::copy_file(test::quadrant_clip(), dir / "real" / "x.mkv");
  fs::copy_file(test::tone_mp3(), dir / "x.mkv");  // what the path reads as once ".." is taken lexically
  fs::create_directory_symlink(dir / "real" / "sub", dir / "link");
  // The system follows the link to real/sub first, and ".." from there is real, so this names
  // real/x.mkv, the clip. Dropping "link/.." as text would give x.mkv beside the link, the sound.
  const std::string given = (dir / "link").string() + "/../x.mkv";
  Json opened = open(given);
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(player.engine()->text("path"), given);
  // Both files are called x.mkv and the path is kept as given, so the content has to tell them
  // apart.
  EXPECT_FALSE(player.engine()->audio_only()) << "the sound beside the link was opened";
}

TEST_F(PlayerOpenTest, ALoopbackLinkOpensThroughTheHookAndTheRealYtDlp) {
  site.add_page("clip", "Loopback clip");
  Json opened = open(site.url("clip"));
  ASSERT_EQ(opened["ok"], true) << opened.dump() << log();
  EXPECT_EQ(opened["title"], "Loopback clip");
  EXPECT_GE(site.requests("clip"), 1) << "yt-dlp read the page (mpv tries a plain link itself first)";
  EXPECT_EQ(log_count("diag ytdl | "), 0u) << "diagnostics written with their switch off";
  EXPECT_GT(opened["state"]["duration"].get<double>(), 1.5);
  EXPECT_EQ(player.command({{"action", "play"}}), Json({{"ok", true}}));
  // An opening leaves the video paused, so the position moves only after "play". The longer wait
  // leaves room for data that comes through the site.
  EXPECT_TRUE(eventually([&] { return player.state()["state"]["position"].get<double>() > 0.2; }, 30s));
}

// With the resolver's diagnostics on, a try on a link leaves the summary of
// yt-dlp's run (the link, whether it loaded, how long, its status and how
// many lines it wrote to its error output) and the last of those lines,
// written by the opening itself.
// The switch is read when an engine is made: it is set before any thread.
class PlayerOpenWithResolverDiagnostics : public test::UserDataTest {
 protected:
  // Members are built in the order they are declared, so the switch is in place before the site
  // and the player exist, and it is undone after both are gone.
  test::ScopedEnv diag{"VESK_DIAG_YTDL", "1"};
  test::VideoSite site{dir / "site"};
  PageEvents page;
  NativePlayer player{[] { return nullptr; }, page};
};

TEST_F(PlayerOpenWithResolverDiagnostics, TheResolversRunIsSummedUp) {
  player.extra_options = {{"ao", "null"}};
  site.add_page("clip", "Loopback clip");
  Json opened = player.open({{"source", site.url("clip")}});
  ASSERT_EQ(opened["ok"], true) << opened.dump() << log();
  const std::string text = log();
  const size_t at = text.find("diag ytdl | resultat | " + site.url("clip") + " | charge=True | duree=");
  ASSERT_NE(at, std::string::npos) << text;
  // What the link hook publishes of its run depends on the libmpv (Debian's
  // 0.35 publishes nothing: status None, no lines); the tail follows the count.
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(line.find("s | status="), std::string::npos) << line;
  // The count is the last field of the line, so the number after the last "=" is stderr_lignes.
  const int lines = std::stoi(line.substr(line.rfind('=') + 1));
  size_t tail = 0;
  for (size_t found = text.find("diag ytdl | stderr | "); found != std::string::npos;
       found = text.find("diag ytdl | stderr | ", found + 1))
    ++tail;
  // The tail stops at 40 lines: a count of 100 leaves 40 of them in the log, and a count of 3
  // leaves 3. A count of 0 must leave none.
  EXPECT_EQ(tail, static_cast<size_t>(std::min(lines, 40)));
}

TEST_F(PlayerOpenTest, AfterThePasteTimeLookupTheLinkOpensWithoutASecondExtraction) {
  site.add_page("pasted", "Pasted clip");
  // Hides the fixture's page inside this test: the lookup reports to a channel and a recording
  // page of its own, and the player's channel stays out of it.
  PageEvents page;
  test::RecordingPage recording;
  page.attach(&recording);
  CoalescedRuns runs;
  {
    // The block ends the lookup object before the opening, so what the player loads must have been
    // stored outside it.
    VideoInfo info(page, runs);
    info.ytdlp_path = [] { return std::filesystem::path(get_binary_path("yt-dlp")); };
    Json looked_up = info.get_video_info(site.url("pasted"), false, nullptr, nullptr);
    ASSERT_EQ(looked_up["ok"], true) << looked_up.dump();
  }
  page.attach(nullptr);
  // The base for the check after the opening: a count still at 1 means that neither mpv nor yt-dlp
  // asked for the page.
  ASSERT_EQ(site.requests("pasted"), 1);

  Json opened = open(site.url("pasted"));
  ASSERT_EQ(opened["ok"], true) << opened.dump() << log();
  EXPECT_EQ(opened["title"], "Pasted clip");
  EXPECT_EQ(site.requests("pasted"), 1) << "the stored extraction was loaded: the page was not asked again";
  EXPECT_EQ(log_count("lecteur : video ouverte depuis le JSON du collage (aucune extraction)"), 1u) << log();

  // With the request's own cookies only an extraction made with them counts.
  player.close();
  Json with_cookies = open(site.url("pasted"), {{"cookies_txt", kJar}});
  ASSERT_EQ(with_cookies["ok"], true) << with_cookies.dump();
  // More than one instead of an exact count, since mpv may ask for a plain link itself before
  // yt-dlp does.
  EXPECT_GT(site.requests("pasted"), 1) << "extracted again, with the cookies";
}

TEST_F(PlayerOpenTest, EachFailureClassGivesItsResultAndNoEngineStays) {
  use_stand_in();
  struct Case {
    const char* page;
    Json expected;
  };
  // Answers are compared whole, so a stray key fails too. The two refusals that come from the
  // site's limits carry "blocked" and its kind, while DRM and a missing format give an error
  // alone. "private" and "signin" share the reason "login_required" and differ in their message
  // and the "private" flag. "authTried" is false because the fixture's own source is "none".
  const std::vector<Case> cases = {
      {"drm", {{"ok", false}, {"error", "This content is DRM protected: it can't be played or downloaded"}}},
      {"botcheck",
       {{"ok", false},
        {"error", "The site asks to confirm you're not a bot. Wait a few minutes before opening another video."},
        {"reason", "blocked"},
        {"blocked", "bot_check"}}},
      {"ratelimit",
       {{"ok", false},
        {"error", "The site is limiting requests (HTTP 429). Wait a few minutes before opening another video."},
        {"reason", "blocked"},
        {"blocked", "rate_limited"}}},
      {"noformat", {{"ok", false}, {"error", std::string(kNoFormatMessage)}}},
      {"private",
       {{"ok", false},
        {"error", "This video is private"},
        {"reason", "login_required"},
        {"service", nullptr},
        {"private", true},
        {"listed", false},
        {"authTried", false}}},
      {"signin",
       {{"ok", false},
        {"error", "This link requires a signed-in account"},
        {"reason", "login_required"},
        {"service", nullptr},
        {"private", false},
        {"listed", false},
        {"authTried", false}}},
  };
  for (const auto& c : cases) {
    site.add_empty_page(c.page);
    EXPECT_EQ(open(site.url(c.page)), c.expected) << c.page;
    EXPECT_EQ(player.engine(), nullptr);
  }
  // One run per page: without cookies to add, a second try would repeat the first and is not made,
  // even for the two login answers.
  EXPECT_EQ(runs().size(), cases.size()) << "no second try without a cookie source of the user";
  for (const Json& run : runs()) {
    const auto argv = run["argv"].get<std::vector<std::string>>();
    // Guards the index below: with fewer than two arguments, size() - 2 would wrap around to a
    // huge number.
    ASSERT_GE(argv.size(), 2u);
    // yt-dlp reads what follows "--" as a link even when it begins with a dash.
    EXPECT_EQ(argv[argv.size() - 2], "--") << "the link comes after \"--\"";
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--js-runtimes"), 0) << "this yt-dlp refuses the option";
  }
}

TEST_F(PlayerOpenTest, ALoginWallOpensOnTheSignedInTryWithAPrivateJarThatIsGoneAfterwards) {
  use_stand_in();
  site.add_empty_page("signin");
  // With a source that holds cookies, the login answer of the first try leads to a second one.
  own_source = CookieSource{"snapshot", kJar, std::nullopt, "snapshot"};
  Json opened = open(site.url("signin"));
  ASSERT_EQ(opened["ok"], true) << opened.dump() << log();
  EXPECT_EQ(opened["title"], "Stand-in signin");
  std::vector<Json> tries = runs();
  ASSERT_EQ(tries.size(), 2u);
  // The first try goes without cookies; the user's are used once the site has asked for an
  // account.
  EXPECT_EQ(tries[0]["cookies"], nullptr);
  EXPECT_EQ(tries[1]["cookies"], kJar) << "the jar holds what the user's source holds";
  EXPECT_EQ(tries[1]["jar_mode"], "0o600");
  EXPECT_EQ(tries[1]["folder_mode"], "0o700");
  const fs::path jar = tries[1]["jar"].get<std::string>();
  EXPECT_TRUE(jar.filename().string().starts_with("temp_cookies_player_")) << jar;
  EXPECT_FALSE(fs::exists(jar)) << "removed when the opening ended";
  EXPECT_FALSE(fs::exists(jar.parent_path()));
  EXPECT_EQ(log_count("lecteur : mur de connexion, une tentative authentifiee (snapshot)"), 1u) << log();

  // Retained: the next opening goes signed-in at once, through the hook.
  player.close();
  ASSERT_EQ(open(site.url("signin"))["ok"], true);
  tries = runs();
  // Two earlier runs and one new one: the try without cookies was skipped.
  ASSERT_EQ(tries.size(), 3u);
  EXPECT_EQ(tries[2]["cookies"], kJar);
  EXPECT_EQ(log_count("lecteur : lien qui exige le compte, tentative authentifiee directe (snapshot)"), 1u);
  EXPECT_FALSE(fs::exists(tries[2]["jar"].get<std::string>()));

  // A jar that fails to open the link is gone as well, and the link is forgotten.
  player.close();
  own_source = CookieSource{"snapshot", "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tno\n",
                            std::nullopt, "snapshot"};
  EXPECT_EQ(open(site.url("signin"))["authTried"], true);
  tries = runs();
  ASSERT_GE(tries.size(), 4u) << "mpv's hook may run yt-dlp again on a failed \"ytdl://\" load";
  // The default path stands in for a run recorded without a jar, such as the first one, and is
  // expected not to exist.
  for (const Json& run : tries) EXPECT_FALSE(fs::exists(run.value("jar", "/nonexistent/jar")));
  EXPECT_FALSE(player.retained().link_retained(site.url("signin")));
}

TEST_F(PlayerOpenTest, CancellingASlowResolutionAnswersCancelledAndRemovesTheJar) {
  use_stand_in();
  site.add_empty_page("slow");
  // open() blocks until the link is resolved, so it runs on its own thread and leaves this one
  // free to cancel.
  auto opening = std::async(std::launch::async, [&] { return open(site.url("slow"), {{"cookies_txt", kJar}}); });
  // Waits for the run to be recorded, so that the cancel meets a resolution under way and there is
  // a jar whose removal can be checked.
  ASSERT_TRUE(eventually([&] { return runs().size() == 1; }, 30s));
  EXPECT_EQ(player.cancel_open(), Json({{"ok", true}}));
  ASSERT_EQ(opening.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(opening.get(), Json({{"ok", false}, {"error", "Cancelled"}}));
  EXPECT_FALSE(fs::exists(runs()[0]["jar"].get<std::string>()));
  EXPECT_EQ(player.cancel_open(), Json({{"ok", true}})) << "nothing opening: still ok";
}

TEST_F(PlayerOpenTest, APostsOtherVideoComesBackFromTheReserveWithoutANewOpening) {
  const std::string post = test::quadrant_clip().string() + "|MULTI|" + test::tone_mp3().string();
  ASSERT_EQ(open(post, {{"video_index", 1}})["ok"], true);
  EXPECT_TRUE(player.keep_waiting());
  // The page asks for video 2: video 1 goes to the reserve, 2 opens.
  EXPECT_EQ(player.resume_waiting(post, std::nullopt, 2), std::nullopt);
  EXPECT_EQ(player.reserve_indexes(), std::vector<int>{1});
  EXPECT_EQ(player.engine(), nullptr);
  ASSERT_EQ(open(post, {{"video_index", 2}})["ok"], true);
  EXPECT_TRUE(player.keep_waiting());
  // Taken after both openings, so an unchanged count later proves that the engine was reused.
  const size_t openings = log_count("ouverture reussie");

  // The engines were kept with no second argument, and an empty text matches them just as well.
  // The call swaps: 1 leaves the reserve to be shown, and the waiting 2 takes its place there.
  auto back = player.resume_waiting(post, "", 1);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["reused"], true);
  EXPECT_EQ(player.engine_index(), 1);
  EXPECT_EQ(player.engine()->text("path"), test::quadrant_clip().string());
  EXPECT_EQ(player.reserve_indexes(), std::vector<int>{2});
  EXPECT_EQ(log_count("ouverture reussie"), openings) << "no engine was opened";
  EXPECT_FALSE(player.waiting());

  // Another source frees the whole reserve.
  EXPECT_TRUE(player.keep_waiting());
  // Neither the waiting engine nor the reserve serves a different source, so both go, and the
  // release below finds nothing to free.
  EXPECT_EQ(player.resume_waiting(test::tone_mp3().string(), std::nullopt, 1), std::nullopt);
  EXPECT_TRUE(player.reserve_indexes().empty());
  EXPECT_FALSE(player.waiting());
  EXPECT_EQ(player.release(), Json({{"ok", true}, {"released", false}}));
}

TEST_F(PlayerOpenTest, TheReserveKeepsTheNineLastVideosLeftAndFreesTheOldest) {
  std::string post = test::quadrant_clip().string();
  // Eleven items for ten openings, because the last turn asks for the video after its own, number
  // 11.
  for (int i = 2; i <= 11; ++i) post += "|MULTI|" + test::quadrant_clip().string();
  for (int index = 1; index <= 10; ++index) {
    ASSERT_EQ(open(post, {{"video_index", index}})["ok"], true) << index;
    ASSERT_TRUE(player.keep_waiting()) << index;
    // The next video asked: this one goes to the reserve.
    EXPECT_EQ(player.resume_waiting(post, std::nullopt, index + 1), std::nullopt) << index;
  }
  // The reserve holds nine. Turn ten puts video 10 in and pushes out the entry that has been there
  // longest, video 1.
  EXPECT_EQ(player.reserve_indexes(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10})) << "video 1 was freed";
  // Turn nine fills the reserve to 9, and turn ten is back at 9 after the oldest is freed, so the
  // same text appears twice.
  EXPECT_EQ(log_count("du post gardee en reserve (9 en reserve)"), 2u) << "the ninth entry and the tenth";
  auto back = player.resume_waiting(post, std::nullopt, 2);
  ASSERT_TRUE(back.has_value()) << "a kept one comes back";
  EXPECT_EQ(player.resume_waiting(post, std::nullopt, 1), std::nullopt) << "the freed one does not";
}

TEST_F(PlayerOpenTest, ALinkPostsVideosGoToTheReserveAndComeBackWithoutANewExtraction) {
  site.add_playlist_page("post_playlist", "Post", 2);
  const std::string post = site.url("post_playlist");
  Json first = open(post, {{"video_index", 1}});
  ASSERT_EQ(first["ok"], true) << first.dump() << log();
  ASSERT_TRUE(player.keep_waiting());
  EXPECT_EQ(player.resume_waiting(post, std::nullopt, 2), std::nullopt);
  EXPECT_EQ(player.reserve_indexes(), std::vector<int>{1});
  Json second = open(post, {{"video_index", 2}});
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(second["title"], "Post (2)");
  ASSERT_TRUE(player.keep_waiting());
  // Taken after both videos are open, so the check does not depend on how many requests an opening
  // makes.
  const int asked = site.requests("post_playlist");

  auto back = player.resume_waiting(post, std::nullopt, 1);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["reused"], true);
  EXPECT_EQ((*back)["title"], "Post (1)");
  EXPECT_EQ(site.requests("post_playlist"), asked) << "the post's first video came back without a new extraction";
  EXPECT_EQ(player.reserve_indexes(), std::vector<int>{2});
  // Release frees what is kept aside and leaves the shown engine alone: video 2 goes, video 1
  // stays.
  EXPECT_EQ(player.release(), Json({{"ok", true}, {"released", true}})) << "the reserve's video 2";
  EXPECT_TRUE(player.reserve_indexes().empty());
  EXPECT_NE(player.engine(), nullptr) << "the shown player is not released";
}

TEST_F(PlayerOpenTest, ReleasingByServiceFreesOnlyTheEnginesKeptForThatService) {
  // A selection whose first item is a link of a service: the kept engine serves that service.
  const std::string post = "https://vimeo.com/1|MULTI|" + test::quadrant_clip().string();
  ASSERT_EQ(open(post, {{"video_index", 2}})["ok"], true);
  ASSERT_TRUE(player.keep_waiting());
  EXPECT_TRUE(player.keeps_for("vimeo"));
  EXPECT_FALSE(player.keeps_for("youtube"));
  std::vector<bool> started;
  // Records whether each call started a release. The hook holds references to this test's locals
  // and fixture, so it is cleared at the end; left in place, it would outlive them.
  set_player_release_hook([&](std::string_view motif, const std::optional<std::string>& service) {
    started.push_back(player.release_kept_engines(std::string(motif), service));
  });
  release_waiting_player("compte", "youtube");
  EXPECT_EQ(started, std::vector<bool>{false}) << "another service's change starts no release";
  EXPECT_TRUE(player.waiting());
  release_waiting_player("compte", "vimeo");
  EXPECT_EQ(started, (std::vector<bool>{false, true}));
  // The hook's answer says that a release has started, not that it is over, so the log is polled
  // for its end before the player is checked.
  EXPECT_TRUE(eventually([&] { return log_count("lecteur : moteur en attente libere (compte)") == 1; }, 30s)) << log();
  EXPECT_FALSE(player.waiting());
  EXPECT_EQ(player.engine(), nullptr);
  set_player_release_hook(nullptr);
}

TEST_F(PlayerOpenTest, AWaitingEngineIsFreedAtItsDeadline) {
  // Set before keep_waiting, so that the wait begun there uses the short delay.
  player.wait_seconds = 0.2;
  ASSERT_EQ(open(test::quadrant_clip().string())["ok"], true);
  ASSERT_TRUE(player.keep_waiting());
  // Nothing in the test frees the engine: after 0.2 seconds the player does it by itself, and the
  // log line shows that the deadline was the cause.
  EXPECT_TRUE(eventually([&] { return log_count("lecteur : moteur en attente libere (delai depasse)") == 1; }, 30s));
  EXPECT_EQ(player.engine(), nullptr);
}

}  // namespace
}  // namespace vesk::player
