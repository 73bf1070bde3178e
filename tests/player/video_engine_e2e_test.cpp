// The engine on the real libmpv with no display (vo=null, ao=null): creation,
// properties, opening and closing, the log relay, state, tracks, audio facts,
// and state reads racing the close.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/core/folders.h"
#include "app/core/packaged_build.h"
#include "app/player/player_diagnostics.h"
#include "app/player/video_engine.h"
#include "tests/support/eventually.h"
#include "tests/support/player_media.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk::player {
namespace {

using namespace std::chrono_literals;

using test::eventually;

class VideoEngineTest : public test::UserDataTest {
 protected:
  // The extra pairs go after the defaults, so a test can override one of them, as {"vo", "libmpv"}
  // does below. Starting paused with keep-open holds a clip at its start and keeps it loaded at
  // its end. The lookup is dereferenced unchecked: a machine without libmpv cannot run these
  // tests.
  std::unique_ptr<VideoEngine> make(MpvOptions extra = {}) {
    MpvOptions options = {{"vo", "null"}, {"ao", "null"}, {"pause", "yes"}, {"keep-open", "yes"}, {"terminal", "no"}};
    options.insert(options.end(), extra.begin(), extra.end());
    return std::make_unique<VideoEngine>(*mpv_library_path(), options);
  }
  // The checks are EXPECT because ASSERT needs a void function. A failed open is recorded, but the
  // engine is still returned and the test goes on with it.
  std::unique_ptr<VideoEngine> opened(const std::filesystem::path& file) {
    auto engine = make();
    EXPECT_TRUE(engine->open(file.string(), 30));
    EXPECT_TRUE(engine->wait_for_stream(30));
    return engine;
  }
  // Takes one snapshot of the log and counts the places where the text starts, so a longer line
  // that contains it counts as well.
  size_t log_count(const std::string& needle) const {
    std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(VideoEngineTest, TheLibraryIsFoundInTheToolFoldersFirstThenOnTheSystem) {
  // With nothing in the tool folders the answer is the bare file name, which leaves the search to
  // the system's loader.
  EXPECT_EQ(mpv_library_path(), "libmpv.so.2");
  test::TempDir base, persistent;
  std::filesystem::create_directories(base / "bin");
  for (auto* folder : {&base, &persistent}) {
    std::filesystem::path lib = folder == &base ? base / "bin" / kMpvLibraryName : persistent / kMpvLibraryName;
    // One byte is enough because the lookup tests for the file and does not open it as a library.
    // The temporary stream closes at the end of the statement, so the file exists before the
    // lookup runs.
    std::ofstream(lib).put('x');
  }
  AppFolders folders = app_folders();
  folders.base_dir = base.path();
  folders.persistent_bin_dir = persistent.path();
  set_app_folders(folders);
  EXPECT_EQ(mpv_library_path(), (base / "bin" / kMpvLibraryName).string());
  std::filesystem::remove(base / "bin" / kMpvLibraryName);
  EXPECT_EQ(mpv_library_path(), (persistent / kMpvLibraryName).string());
  std::filesystem::remove(persistent / kMpvLibraryName);
  // Both folders are empty again at this point, so the system library is the one candidate left,
  // and a packaged build must decline it.
  ScopedPackagedBuild packaged(true);
  EXPECT_EQ(mpv_library_path(), std::nullopt) << "a packaged build plays only with its own library";
}

// Whether the lookup loads the library shows only in a process that has not
// loaded it: the other tests of this program load it, so the check runs in a
// fresh start of the program (the "threadsafe" style re-executes it to run
// this test alone), whatever ran before in this one.
TEST_F(VideoEngineTest, TheSystemLibraryIsFoundWithoutLoadingIt) {
  // The flag is global to the test program, so the previous style is kept and put back at the end
  // for the tests that follow.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // RTLD_NOLOAD makes dlopen return a handle only when the library is already in the process, so
  // asking does not itself load it. The first check rules out an earlier load, which would make
  // the last one meaningless. The child leaves through _Exit, and reaches code 0 only after
  // passing the three checks.
  EXPECT_EXIT(
      {
        auto loaded = [] { return dlopen(kMpvLibraryName, RTLD_LAZY | RTLD_NOLOAD) != nullptr; };
        auto fail = [](const char* why) {
          std::fprintf(stderr, "%s\n", why);
          std::_Exit(1);
        };
        if (loaded()) fail("loaded before the test began");
        if (mpv_library_path() != "libmpv.so.2") fail("not found by its file name");
        if (loaded()) fail("asking where it is loaded it");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// A library that cannot be loaded is fatal and throws. A refused option is not: mpv's code goes to
// the log, -5 for an unknown name and -7 for a value it cannot set, and the engine still opens
// with the remaining options.
TEST_F(VideoEngineTest, CreationFailuresAndRefusedOptions) {
  EXPECT_THROW(VideoEngine("/nonexistent/libmpv.so.2", {}), EngineError);
  auto engine = make({{"no-such-option", "1"}, {"volume", "loud"}});
  EXPECT_TRUE(engine->is_open());
  EXPECT_NE(log().find("mpv_set_option_string(no-such-option=1) -> -5"), std::string::npos) << log();
  EXPECT_NE(log().find("mpv_set_option_string(volume=loud) -> -7"), std::string::npos) << log();
  // "vo" = "libmpv" without a render setup: created, with no render context.
  auto plain = make({{"vo", "libmpv"}});
  EXPECT_EQ(plain->render_token, 0);
}

// Reads give nullopt for an unknown property and also for a known one with no value yet, such as
// duration before a file is loaded. Writes and commands return mpv's code, where a negative number
// means refused; an empty command is refused the same way.
TEST_F(VideoEngineTest, PropertiesAndCommands) {
  auto engine = make();
  EXPECT_EQ(engine->text("no-such-property"), std::nullopt);
  EXPECT_EQ(engine->number("duration"), std::nullopt) << "nothing loaded";
  EXPECT_EQ(engine->flag("pause"), true);
  EXPECT_GE(engine->set("pause", false), 0);
  EXPECT_EQ(engine->flag("pause"), false);
  EXPECT_GE(engine->set("volume", 50.0), 0);
  EXPECT_EQ(engine->number("volume"), 50.0);
  EXPECT_EQ(engine->text("volume"), "50.000000");
  EXPECT_LT(engine->set("volume", "loud"), 0);
  EXPECT_EQ(engine->number("volume"), 50.0) << "a refused set changes nothing";
  EXPECT_LT(engine->command({}), 0);
  EXPECT_LT(engine->command({"no-such-command"}), 0);
}

TEST_F(VideoEngineTest, OpeningFailsFastOnAMissingFileAndByItsTimeLimit) {
  auto engine = make();
  auto start = std::chrono::steady_clock::now();
  // The failure must come from mpv's own report, well before the 30-second limit. expired()
  // staying false is how a caller tells a file that cannot be opened from one that took too long.
  EXPECT_FALSE(engine->open("/nonexistent/clip.mkv", 30));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(engine->expired());
  EXPECT_NE(log().find("mpv["), std::string::npos) << "mpv's failure reaches the log: " << log();

  // A fresh engine, so that its expiry flag starts unset. With a limit of 0 the wait ends before
  // mpv's failure can be read, so the same kind of missing file now counts as expired.
  auto waits = make();
  EXPECT_FALSE(waits->wait_for(MPV_EVENT_FILE_LOADED, 0).has_value());
  EXPECT_FALSE(waits->open("/nonexistent/other.mkv", 0));
  EXPECT_TRUE(waits->expired()) << "no event read within a limit of 0";
}

// Another thread sets the flag while this one waits, and the wait must notice it long before its
// 30 seconds. The thread is joined before the checks that follow, since destroying a joinable
// thread ends the program.
TEST_F(VideoEngineTest, ACancelEndsTheWaitWithoutExpiry) {
  auto engine = make();
  std::thread cancel([&] {
    std::this_thread::sleep_for(200ms);
    engine->cancelled = true;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine->wait_for(MPV_EVENT_FILE_LOADED, 30));
  cancel.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The cancel is not used up by the first wait: opening a valid clip and waiting for its stream
  // also fail, and still without counting as expired.
  EXPECT_FALSE(engine->open(test::quadrant_clip().string(), 30));
  EXPECT_FALSE(engine->expired());
  EXPECT_FALSE(engine->wait_for_stream(30));
}

TEST_F(VideoEngineTest, StateAndTracksOfARealClip) {
  auto engine = opened(test::quadrant_clip());
  Json s = engine->state();
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  // Comparing the list of keys fixes their order as well as their names, because Json keeps
  // insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"position", "duration", "paused", "volume", "muted", "speed", "fps",
                                            "width", "height", "dw", "dh", "buffered", "seeking", "idle", "audioId",
                                            "subId", "videoCodec", "hwdec", "eof"}));
  EXPECT_NEAR(s["duration"].get<double>(), 3.0, 0.1);
  EXPECT_EQ(s["width"], 320);
  EXPECT_EQ(s["height"], 180);
  EXPECT_EQ(s["paused"], true);
  EXPECT_EQ(s["speed"], 1.0);
  // Track ids are texts, matching the ids in tracks(), and a kind with no selected track reads as
  // null.
  EXPECT_EQ(s["audioId"], "1");
  EXPECT_EQ(s["subId"], nullptr);
  EXPECT_FALSE(engine->audio_only());

  // Playing past 0.3 s shows that the position moves. The clip is then paused again, so that the
  // position reached by the seek stays where it can be compared.
  engine->set("pause", false);
  EXPECT_TRUE(eventually([&] { return engine->state()["position"].get<double>() > 0.3; }));
  engine->set("pause", true);
  // The command returns before the seek is done, so the state is polled. Both conditions are read
  // from one state value; checking the position alone could accept a seek that is still running.
  engine->command({"seek", "1.500", "absolute"});
  EXPECT_TRUE(eventually([&] {
    Json now = engine->state();
    return now["seeking"] == false && std::abs(now["position"].get<double>() - 1.5) < 0.1;
  })) << engine->state().dump();

  Json t = engine->tracks();
  // The sizes use ASSERT because the element reads below need at least one entry in each list.
  ASSERT_EQ(t["video"].size(), 1u);
  ASSERT_EQ(t["audio"].size(), 1u);
  EXPECT_TRUE(t["sub"].empty());
  EXPECT_EQ(
      t["video"][0],
      (Json{
          {"id", "1"}, {"label", "video 1"}, {"lang", ""}, {"codec", "h264"}, {"default", false}, {"selected", true}}));
  EXPECT_EQ(t["audio"][0]["label"], "1ch");
  EXPECT_EQ(t["audio"][0]["codec"], "pcm_s16le");
}

TEST_F(VideoEngineTest, AudioFactsOfASoundWithoutPicture) {
  auto engine = opened(test::tone_mp3());
  EXPECT_TRUE(engine->audio_only());
  // The tone is LAME's default for one channel: 64 kb/s.
  EXPECT_EQ(engine->audio_facts(),
            (Json{{"codec", "mp3"}, {"samplerate", 44100}, {"channels", 1}, {"bitrate", 64000}}));
  // Without a picture fps is the number 0.0, not null, while the pixel sample has no value at all.
  EXPECT_EQ(engine->state()["fps"], 0.0);
  EXPECT_EQ(engine->sample_pixels(0.5, 0.5), std::nullopt) << "no picture to sample";
}

// Messages are handed straight to the relay, so no media is needed. Two refusals count, the 429
// from ffmpeg and the 403 from curl, and one of them is also counted as a 429.
TEST_F(VideoEngineTest, TheLogRelaySignalsFailuresAndLimitsRepeats) {
  auto engine = make();
  engine->relay_log_message("ytdl_hook", "error", "ERROR: This video is private\n");
  engine->relay_log_message("ffmpeg", "error", "http: HTTP error 429 Too Many Requests");
  engine->relay_log_message("curl", "warn", "HTTP error 403 Forbidden");
  // None of these may count as a refused stream: another status, a longer number that merely
  // begins with 403, a prefix that only starts with ffmpeg, and the hook's own lines.
  for (auto [prefix, text] :
       std::vector<std::pair<std::string, std::string>>{{"ffmpeg", "HTTP error 404 Not Found"},
                                                        {"ffmpeg", "HTTP error 4031"},
                                                        {"ffmpeg/demuxer", "HTTP error 403 Forbidden"},
                                                        {"ytdl_hook", "HTTP error 403 Forbidden"}})
    engine->relay_log_message(prefix, "warn", text);
  engine->relay_log_message("timeline", "error", "failed to load segment 3");
  engine->relay_log_message("cplayer", "info", "dropped");
  engine->relay_log_message("ytdl_hook", "warn", "\n");
  // The closing newline is trimmed. The hook's 403 line above is not in the list because it came
  // as a warning, and the blank line adds nothing.
  EXPECT_EQ(engine->ytdl_errors(), (std::vector<std::string>{"ERROR: This video is private"}));
  EXPECT_EQ(engine->refused_streams(), 2);
  EXPECT_EQ(engine->refused_429(), 1);
  EXPECT_TRUE(engine->segment_lost());
  EXPECT_EQ(log_count("mpv[ytdl_hook]: ERROR: This video is private"), 1u);
  EXPECT_EQ(log_count("dropped"), 0u);

  // Of 2500 repeats three lines are written: the first, then one at 1000 and one at 2000 with the
  // count added. The first check finds three because the counted lines contain the plain text too.
  for (int i = 0; i < 2500; ++i) engine->relay_log_message("vd", "warn", "Dolby Vision metadata");
  EXPECT_EQ(log_count("mpv[vd]: Dolby Vision metadata"), 3u);
  EXPECT_EQ(log_count("mpv[vd]: Dolby Vision metadata (x1000)"), 1u);
  EXPECT_EQ(log_count("mpv[vd]: Dolby Vision metadata (x2000)"), 1u);

  // The 600 different texts exceed the number of keys the relay remembers. w599 comes after that
  // point, so its second arrival is written in full again. The newline in the search keeps counted
  // lines out.
  for (int i = 0; i < 600; ++i) engine->relay_log_message("many", "warn", "w" + std::to_string(i));
  engine->relay_log_message("many", "warn", "w599");
  EXPECT_EQ(log_count("mpv[many]: w599\n"), 2u) << "past 500 keys every occurrence is a first one";
}

TEST_F(VideoEngineTest, DiagnosticLinesOfTheYtdlHook) {
  // The switch must be set before the engine is made, and "0" turns it on like any other text.
  test::ScopedEnv diag("VESK_DIAG_YTDL", "0");
  auto engine = make();
  EXPECT_TRUE(engine->diagnostic_mode());
  // The 700 letters must be cut to 600. The two searches below pin that exactly: 600 letters
  // followed by the line's end are present, and a run of 601 is nowhere in the log.
  engine->relay_log_message("ytdl_hook", "v", std::string(700, 'a'));
  engine->relay_log_message("ytdl_hook", "debug", "json-subprocess-result {...}");
  std::string text = log();
  auto at = text.find("diag ytdl | ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(" | " + std::string(600, 'a') + "\n", at), std::string::npos);
  EXPECT_EQ(text.find(std::string(601, 'a')), std::string::npos);
  EXPECT_EQ(text.find("json-subprocess-result"), std::string::npos);
}

// The summary of the link hook's last yt-dlp run: with the switch off (read
// when the engine is made) nothing; with it on, what this libmpv publishes
// (0.35: nothing, read as status None with no lines).
TEST_F(VideoEngineTest, TheResolversRunIsSummedUpOnlyWithTheSwitchOn) {
  {
    // This engine lives in its own block, so it is made and gone before the switch is set below.
    auto quiet = make();
    resolution_diagnostics(*quiet, "https://a.test/v", true, 1.0);
    EXPECT_EQ(log_count("diag ytdl | "), 0u);
  }
  test::ScopedEnv diag("VESK_DIAG_YTDL", "1");
  auto engine = make();
  // The false argument is written as charge=False, and 2.36 is rounded to one decimal as 2.4s.
  resolution_diagnostics(*engine, "https://a.test/v", false, 2.36);
  EXPECT_NE(log().find("diag ytdl | resultat | https://a.test/v | charge=False | duree=2.4s | status="),
            std::string::npos)
      << log();
}

TEST_F(VideoEngineTest, CloseRunsTheReleaseHookOnceBeforeTheHandleGoes) {
  auto engine = make();
  int runs = 0;
  bool open_during_hook = false;
  // The hook has to run while the handle is still open, because libmpv requires a render context
  // to be freed before its player is destroyed. The second close must not run it again.
  engine->set_before_destroy([&] {
    ++runs;
    open_during_hook = engine->is_open();
  });
  engine->close();
  engine->close();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(open_during_hook);
  EXPECT_FALSE(engine->is_open());
  EXPECT_EQ(engine->text("pause"), std::nullopt);
  EXPECT_LT(engine->command({"stop"}), 0);

  auto failing = make();
  // An exception from the hook is logged and swallowed. If it stopped the close, the handle would
  // stay open.
  failing->set_before_destroy([] { throw std::runtime_error("widget gone"); });
  failing->close();
  EXPECT_FALSE(failing->is_open());
  EXPECT_NE(log().find("lecteur : liberation du rendu : widget gone"), std::string::npos) << log();
}

// State reads from other threads while the engine closes never reach a
// destroyed handle (run under AddressSanitizer by the test command).
TEST_F(VideoEngineTest, StateReadsRacingTheCloseNeverTouchADestroyedHandle) {
  for (int round = 0; round < 3; ++round) {
    // Each reader holds its own copy of this pointer, so the object outlives the close. What the
    // race concerns is the mpv handle inside it.
    std::shared_ptr<VideoEngine> engine = opened(test::quadrant_clip());
    engine->set("pause", false);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
      readers.emplace_back([&, engine] {
        while (!stop) {
          Json s = engine->state();
          engine->tracks();
          engine->sample_pixels(0.5, 0.5);
          // Counted after the three calls, so one read stands for a complete pass over state,
          // tracks and pixels.
          ++reads;
        }
      });
    // Waiting for more than 20 passes makes sure the readers are busy when the close arrives,
    // instead of still starting up.
    eventually([&] { return reads > 20; });
    engine->close();
    // Twenty further passes are awaited after the close, so reads on a closed engine are exercised
    // too and must return instead of hanging.
    int after_close = reads;
    eventually([&] { return reads > after_close + 20; });
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(engine->state()["duration"], 0.0) << "a closed engine reads as nothing loaded";
  }
}

}  // namespace
}  // namespace vesk::player
