// The waveform of sound files decoded by the real ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "app/previews/audio_waveform.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Real sound files go through file_waveform here, and its JSON answer is checked: the peaks, the
// bit rate and cover that come with them, and the error texts when nothing can be decoded. The
// base fixture supplies the folder for the media and the log that a failed run writes to.
class AudioWaveformTest : public test::UserDataTest {};

// The range includes from and leaves out to, and it must hold at least one peak.
double mean(const Json& peaks, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += peaks[i].get<double>();
  return sum / static_cast<double>(to - from);
}

TEST_F(AudioWaveformTest, ASilentSecondHalfShowsAsPeaksNearZero) {
  fs::path tone = dir / "-tone then silence.wav";  // a leading "-" is never read as an option
  test::ffmpeg_generate(tone, {"-f", "lavfi", "-i", "aevalsrc=if(lt(t\\,1)\\,0.8*sin(2*PI*440*t)\\,0):s=44100:d=2"});
  Json r = file_waveform(tone.string());
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The expected keys are not in alphabetical order, so this also fixes the order in which they
  // are written.
  EXPECT_EQ(std::vector<std::string>({"ok", "peaks", "bitrate", "cover"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [key, value] : r.items()) keys.push_back(key);
    return keys;
  }());
  const Json& peaks = r["peaks"];
  ASSERT_EQ(peaks.size(), 1000u);
  // Peaks are relative to the loudest one, so a tone of amplitude 0.8 still reaches 1.0.
  EXPECT_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0);
  // Two seconds in 1000 slices make 2 ms each, so the tone stops at slice 500. The ten slices on
  // either side are left out as a margin.
  EXPECT_GT(mean(peaks, 0, 490), 0.9) << "the tone";
  EXPECT_LT(mean(peaks, 510, 1000), 0.001) << "the silence";
  for (size_t i = 510; i < 1000; ++i) EXPECT_LE(peaks[i].get<double>(), 0.002) << i;
  EXPECT_EQ(r["bitrate"], 705600) << "16-bit mono PCM at 44.1 kHz";
  EXPECT_EQ(r["cover"], nullptr);
}

TEST_F(AudioWaveformTest, FailuresSayWhatWentWrong) {
  fs::path picture = dir / "still.png";
  test::ffmpeg_generate(picture, {"-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1"});
  EXPECT_EQ(file_waveform(picture.string()), (Json{{"ok", false}, {"error", "No audio track"}}));
  EXPECT_EQ(file_waveform((dir / "gone.wav").string()), (Json{{"ok", false}, {"error", "No audio track"}}));

  WaveformTools no_ffmpeg;
  no_ffmpeg.ffmpeg = (dir / "no-such-ffmpeg").string();
  // The same picture now gives another error: ffmpeg can't be started, so its lack of sound is
  // never found out. This failure is also logged.
  EXPECT_EQ(file_waveform(picture.string(), no_ffmpeg), (Json{{"ok", false}, {"error", "Could not read the audio"}}));
  EXPECT_NE(log().find("onde audio : "), std::string::npos) << log();
}

}  // namespace
}  // namespace vesk
