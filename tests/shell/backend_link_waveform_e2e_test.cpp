// The waveform of a sound the player has open by link, through the page's
// command: the player opens a loopback link with the real yt-dlp and libmpv,
// and the command reads the player's cache instead of downloading again.
#include <gtest/gtest.h>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class BackendLinkWaveformTest : public test::UserDataTest {
 protected:
  // The base set-up runs first, and the sound has to exist before the test asks for its link. The
  // expression gives a 440 Hz tone at amplitude 0.8 for the first second and silence for the
  // second one. The null audio output lets the player run without a sound device.
  void SetUp() override {
    UserDataTest::SetUp();
    fs::create_directories(dir / "www");
    test::ffmpeg_generate(dir / "www" / "song.wav",
                          {"-f", "lavfi", "-i", "aevalsrc=if(lt(t\\,1)\\,0.8*sin(2*PI*440*t)\\,0):s=8000:d=2"});
    server.serve_folder("/media", dir / "www");
    server.start();
    backend.native_player.extra_options = {{"ao", "null"}};
  }
  // The player is shut down before the server, so that it isn't left reading from a link that has
  // stopped answering.
  void TearDown() override {
    backend.native_player.shutdown();
    server.stop();
  }
  Json waveform(const Json& args) { return dispatch_command(backend, "audio_waveform", Json::array({args})); }
  std::vector<std::string> cache_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "cache", ec)) out.push_back(e.path().filename().string());
    return out;
  }

  test::LoopbackServer server;
  Backend backend;
};

TEST_F(BackendLinkWaveformTest, TheOpenSoundIsReadFromThePlayersCacheOnce) {
  const std::string link = server.url("/media/song.wav");
  // The server already offers the file, yet the command refuses: it needs the player to have the
  // link open and doesn't fetch the sound by itself.
  EXPECT_EQ(waveform({{"source", link}}), (Json{{"ok", false}, {"error", "Player not open on this link"}}));
  Json opened = backend.native_player.open({{"source", link}});
  ASSERT_EQ(opened["ok"], true) << opened.dump() << log();

  Json r = waveform({{"source", link}, {"video_index", 1}});
  ASSERT_EQ(r["ok"], true) << r.dump() << log();
  const Json& peaks = r["peaks"];
  ASSERT_EQ(peaks.size(), 1000u);
  double tone = 0, silence = 0;
  // The 1000 peaks cover two seconds, 2 ms each, so the tone ends at index 500. Indexes 490 to 509
  // are left out because the edge may blur there. The mean passes 0.9 although the tone's
  // amplitude is 0.8, so the peaks are scaled and not raw sample values.
  for (size_t i = 0; i < 490; ++i) tone += peaks[i].get<double>() / 490;
  for (size_t i = 510; i < 1000; ++i) silence = std::max(silence, peaks[i].get<double>());
  EXPECT_GT(tone, 0.9);
  EXPECT_LE(silence, 0.002) << "the silent half";
  EXPECT_TRUE(cache_names().empty()) << "the dump is gone";

  EXPECT_EQ(waveform({{"source", link}}), r) << "answered from the engine, no second dump";
  // A single link counts as a selection of one: index 1 gives the same answer as no index, and
  // index 2 is refused even though the link is open.
  EXPECT_EQ(waveform({{"source", link}, {"video_index", 2}}),
            (Json{{"ok", false}, {"error", "Player not open on this link"}}));
}

}  // namespace
}  // namespace vesk
