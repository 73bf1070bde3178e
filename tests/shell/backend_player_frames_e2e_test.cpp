// The frame and waveform commands as the page calls them: which file of a
// selection is meant, the commands' own errors, and a waveform decoded by
// the real ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/player/frame_capture.h"
#include "app/previews/image_color_sample.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/support/media.h"
#include "tests/support/player_media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(BackendPlayerFrames, TheWaveformOfTheFileTheSelectionNames) {
  Backend backend;
  test::TempDir dir;
  const fs::path quiet = dir / "a.wav", loud = dir / "b.wav";
  // One file is pure silence and the other a tone, so the loudest peak alone tells which file of
  // the selection was decoded.
  test::ffmpeg_generate(quiet, {"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "0.5"});
  test::ffmpeg_generate(loud, {"-f", "lavfi", "-i", "sine=f=300:r=8000:d=0.5"});
  const std::string selection = quiet.string() + "|MULTI|" + loud.string();
  auto waveform = [&](const Json& args) { return dispatch_command(backend, "audio_waveform", Json::array({args})); };
  auto loudest = [](const Json& r) {
    double top = 0;
    for (const Json& p : r["peaks"]) top = std::max(top, p.get<double>());
    return top;
  };

  Json second = waveform({{"source", selection}, {"video_index", 2}});
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(second["peaks"].size(), 1000u);
  // The sine source of ffmpeg is far below full scale, so a loudest peak of exactly 1.0 also shows
  // that the peaks are scaled to the file's own maximum. Silence has to stay at 0.0 under the same
  // scaling.
  EXPECT_EQ(loudest(second), 1.0) << "b.wav, the tone";
  // The index counts from 1. Zero, a number in a string, null and a fraction are not usable
  // positions and fall back to the first file, so "2" doesn't pick b.wav.
  for (const Json& index : {Json(0), Json("2"), Json(nullptr), Json(1.5)}) {
    Json r = waveform({{"source", selection}, {"video_index", index}});
    ASSERT_EQ(r["ok"], true) << index;
    EXPECT_EQ(loudest(r), 0.0) << index << ": a.wav, the silence";
  }

  struct Case {
    Json args;
    const char* error;
  };
  // A whole number past the end is an error, unlike the odd values above that fall back. A source
  // that isn't a string counts as none, a folder counts as a missing file, and links are
  // recognised by their scheme, in capitals too, before any file lookup.
  const Case failures[] = {
      {nullptr, "No source"},
      {Json::object(), "No source"},
      {{{"source", ""}}, "No source"},
      {{{"source", 5}}, "No source"},
      {{{"source", selection}, {"video_index", 3}}, "Not in the selection"},
      {{{"source", (dir / "missing.wav").string()}}, "File not found"},
      {{{"source", dir.path().string()}}, "File not found"},
      {{{"source", "HTTPS://media.example/a.mp3"}}, "Player not open on this link"},
      {{{"source", "ytdl://abc"}}, "Player not open on this link"},
  };
  for (const Case& c : failures) EXPECT_EQ(waveform(c.args), (Json{{"ok", false}, {"error", c.error}})) << c.args;
}

TEST(BackendPlayerFrames, WithNoPlayerOpenThereIsNothingToCapture) {
  Backend backend;
  const Json none{{"ok", false}, {"error", "No player"}};
  EXPECT_EQ(dispatch_command(backend, "player_capture_frame", Json::array()), none);
  EXPECT_EQ(dispatch_command(backend, "player_pick_color", Json::array({0.5, 0.5})), none);
  // Without coordinates the answer is still "No player", so the missing arguments don't change the
  // error while nothing is open.
  EXPECT_EQ(dispatch_command(backend, "player_pick_color", Json::array()), none);
}

// Without a picture in memory, the pick reads a lossless screenshot of the
// frame: the same colours, corners included.
TEST(BackendPlayerFrames, TheScreenshotWayPicksTheSameColours) {
  Backend backend;
  backend.native_player.extra_options = {{"ao", "null"}};
  ASSERT_EQ(backend.native_player.open({{"source", test::quadrant_clip().string()}})["ok"], true);
  // The first frame reaches the output a moment after the opening.
  auto engine = backend.native_player.engine();
  // Polls for at most 200 times 20 ms, about four seconds, until a pixel can be read. Without the
  // wait the first pick could come before there is a frame.
  for (int i = 0; i < 200 && !engine->sample_pixels(0.5, 0.5); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  player::FrameCaptureTools tools;
  // Turning off the memory sample forces the pick through the screenshot, which is then read by
  // the image sampler set below.
  tools.memory_sample = false;
  tools.sample_image = [](const fs::path& image, double fx, double fy) { return sample_image_color(image, fx, fy); };
  // The first three points are the centres of their quadrants. The last two are the extreme
  // corners, where a fraction of 1 must still land on the last pixel and not one past it.
  const std::pair<double, double> points[] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {1, 1}, {0, 0}};
  const char* colours[] = {"red", "lime", "blue", "white", "red"};
  for (size_t i = 0; i < std::size(points); ++i) {
    const auto [fx, fy] = points[i];
    Json from_file = player::pick_color(backend.native_player.engine(), fx, fy, tools);
    ASSERT_EQ(from_file["ok"], true) << from_file.dump();
    // The command uses its default tools, so the two ways are compared with each other. The colour
    // names only label a failure and are not checked themselves.
    Json in_memory = dispatch_command(backend, "player_pick_color", Json::array({fx, fy}));
    EXPECT_EQ(from_file, in_memory) << colours[i];
  }
  backend.native_player.shutdown();
}

}  // namespace
}  // namespace vesk
