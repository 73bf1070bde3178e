// The audio spectrum, the audio file facts and the colour sampling, with the
// real ffmpeg on media generated here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/base64.h"
#include "app/previews/audio_file_facts.h"
#include "app/previews/audio_spectrum.h"
#include "app/previews/image_color_sample.h"
#include "app/previews/image_sniff.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Mean level of each band over the slices of a spectrum.
std::vector<double> band_means(const Json& spectrum) {
  // The levels are one string, slice after slice, with one character for each band. Character k
  // therefore belongs to band k % n: with 7 bands, character 9 is band 2 of the second slice.
  const std::string levels = spectrum["levels"];
  const std::size_t n = spectrum["bands"];
  std::vector<double> means(n, 0);
  // A character's place in this string is its level, from '0' for 0 to 'z' for 35, the same span
  // that spectrum_level gives.
  const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (std::size_t k = 0; k < levels.size(); ++k) means[k % n] += static_cast<double>(digits.find(levels[k]));
  // levels.size() / n is the number of slices, for example 420 / 7 = 60. At least one full slice
  // is needed, or this divides by zero.
  for (double& m : means) m /= static_cast<double>(levels.size() / n);
  return means;
}

TEST(AudioSpectrum, TwoTonesLightTheirBands) {
  test::TempDir dir;
  fs::path tones = dir / "two tones.wav";
  // normalize=0 keeps amix from scaling the inputs down, so both tones enter the mix at their own
  // strength.
  test::ffmpeg_generate(tones, {"-f", "lavfi", "-i", "sine=f=150:d=3", "-f", "lavfi", "-i", "sine=f=2500:d=3",
                                "-filter_complex", "amix=inputs=2:normalize=0"});
  Json r = audio_spectrum(tones.string());
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["fps"], 20);
  EXPECT_EQ(r["bands"], 7);
  const std::string levels = r["levels"];
  // Three seconds at 20 slices a second make 60 slices of 7 characters.
  EXPECT_EQ(levels.size(), 7u * 60u);
  std::vector<double> means = band_means(r);
  // Bands 1 (150 Hz) and 4 (2500 Hz) stand above every other band.
  for (std::size_t b : {0u, 2u, 3u, 5u, 6u}) {
    EXPECT_GT(means[1], means[b] + 5) << b;
    EXPECT_GT(means[4], means[b] + 5) << b;
  }
}

TEST(AudioSpectrum, BadInput) {
  test::TempDir dir;
  test::write_file(dir / "empty.mp3", "");
  fs::create_directory(dir / "folder.mp3");
  // Opening a pipe that has no writer blocks, so it has to be refused by its kind before anything
  // reads it.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  fs::path silent_video = dir / "video.mp4";
  test::ffmpeg_generate(silent_video, {"-f", "lavfi", "-i", "color=d=1:s=64x64", "-c:v", "libx264"});
  for (const fs::path& missing : {fs::path(), dir / "none.mp3", dir / "folder.mp3", dir / "pipe.mp3"})
    EXPECT_EQ(audio_spectrum(missing.string()), (Json{{"ok", false}, {"error", "File not found"}})) << missing;
  // These two are regular files, so they pass the check above and fail later: one has no content,
  // the other no sound. Only the presence of a message is checked, not its wording.
  for (const fs::path& broken : {dir / "empty.mp3", silent_video}) {
    Json r = audio_spectrum(broken.string());
    EXPECT_EQ(r["ok"], false) << broken;
    EXPECT_FALSE(r["error"].get<std::string>().empty());
  }
}

// The cases fit a straight line from -50 dB at level 0 to -5 dB at level 35, rounded and held at
// both ends. For -27.5 that is 22.5 / 45 * 35 = 17.5, which gives 18; for -30 it is 15.56, which
// gives 16. Text that is no number, and "nan", count as silence, while positive infinity counts as
// the loudest level.
TEST(AudioSpectrum, LevelScale) {
  struct Case {
    const char* db;
    int level;
  };
  for (const Case& c : std::vector<Case>{{"-50", 0},
                                         {"-80.5", 0},
                                         {"-5", 35},
                                         {"3", 35},
                                         {"-27.5", 18},
                                         {"-inf", 0},
                                         {"+inf", 35},
                                         {"inf", 35},
                                         {"-infinity", 0},
                                         {"nan", 0},
                                         {"abc", 0},
                                         {"", 0},
                                         {"-48.0714", 2},
                                         {"-30", 16},
                                         {"-0", 35},
                                         {"-13.0", 29},
                                         {"1e1", 35},
                                         {"-26.9", 18}})
    EXPECT_EQ(spectrum_level(c.db), c.level) << c.db;
}

// A cover picture of 300 x 100: the middle of a 480 x 160 scaling.
void make_cover(const fs::path& out, const std::string& color) {
  // The picture is one flat colour, so scaling and cropping can't change what is sampled later.
  test::ffmpeg_generate(out, {"-f", "lavfi", "-i", "color=c=" + color + ":s=300x100:d=1", "-frames:v", "1"});
}

// Whether "#RRGGBB" is strong in one channel (0 red, 1 green, 2 blue) and
// weak in the others (JPEG moves colours a little).
bool mostly(const std::optional<std::string>& color, int channel) {
  if (!color || color->size() != 7) return false;
  for (int c = 0; c < 3; ++c) {
    // Channel c starts at character 1 + 2c, after the "#": 1, 3 and 5.
    int value = std::stoi(color->substr(1 + 2 * static_cast<std::size_t>(c), 2), nullptr, 16);
    // This fails when the wanted channel is 150 or less, or when another one is above 150.
    // "#10E020" holds 16, 224 and 32, so it passes for channel 1 only.
    if ((c == channel) != (value > 150)) return false;
  }
  return true;
}

// The decoded cover is also written to scratch, where sample_image_color can read it. With no
// cover, or one that is not a JPEG data URL, nothing is written, and a later sample of scratch
// finds no file and fails the test.
std::string decoded_cover(const AudioFileFacts& facts, const fs::path& scratch) {
  const std::string head = "data:image/jpeg;base64,";
  if (!facts.cover || !facts.cover->starts_with(head)) return "";
  std::string jpeg = decode_base64_strict(facts.cover->substr(head.size())).value_or("");
  test::write_file(scratch, jpeg);
  return jpeg;
}

TEST(AudioFileFacts, EmbeddedCoverAndBitRate) {
  test::TempDir dir;
  make_cover(dir / "art.png", "0x10E020");
  make_cover(dir / "cover.jpg", "0xC02020");  // the embedded one wins
  for (const char* name : {"song.mp3", "song.flac"}) {
    SCOPED_TRACE(name);
    fs::path song = dir / name;
    // Input 0 is the tone and input 1 the picture. attached_pic marks the picture as a cover
    // instead of an ordinary video track.
    test::ffmpeg_generate(song, {"-f", "lavfi", "-i", "sine=d=2", "-i", (dir / "art.png").string(), "-map", "0", "-map",
                                 "1", "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-b:a", "128k"});
    AudioFileFacts facts = audio_file_facts(song.string());
    ASSERT_TRUE(facts.bit_rate);
    // The bit rate asked for means nothing to lossless FLAC, so only a positive figure is checked
    // for both formats.
    EXPECT_GT(*facts.bit_rate, 0);
    std::string jpeg = decoded_cover(facts, dir / "out.jpg");
    EXPECT_EQ(preview_header_size(std::string_view(jpeg)), (PreviewSize{160, 160}));
    EXPECT_TRUE(mostly(sample_image_color(dir / "out.jpg", 0.5, 0.5), 1));  // green: the embedded picture
  }
}

TEST(AudioFileFacts, FolderCoversAndFailures) {
  test::TempDir dir;
  fs::path song = dir / "plain.wav";
  test::ffmpeg_generate(song, {"-f", "lavfi", "-i", "sine=d=1"});
  // The capitals show that cover names are matched without regard to case. Blue here and red in
  // front.jpg tell which of the two was taken.
  make_cover(dir / "Folder.PNG", "blue");
  make_cover(dir / "front.jpg", "red");
  fs::create_directory(dir / "cover.jpg");  // a folder never counts
  AudioFileFacts facts = audio_file_facts(song.string());
  // 44100 samples a second * 16 bits * 1 channel = 705600.
  EXPECT_EQ(facts.bit_rate, 705600);
  decoded_cover(facts, dir / "out.jpg");
  EXPECT_TRUE(mostly(sample_image_color(dir / "out.jpg", 0.5, 0.5), 2));  // blue: Folder.PNG

  test::write_file(dir / "broken.mp3", "nothing");
  AudioFileFacts broken = audio_file_facts((dir / "broken.mp3").string());
  EXPECT_FALSE(broken.bit_rate);
  EXPECT_TRUE(broken.cover);  // the folder's picture still

  // The parent folder holds two pictures, so an empty cover here shows that only the song's own
  // folder is searched.
  fs::create_directory(dir / "bare");
  test::write_file(dir / "bare" / "x.mp3", "");
  AudioFileFacts bare = audio_file_facts((dir / "bare" / "x.mp3").string());
  EXPECT_FALSE(bare.bit_rate);
  EXPECT_FALSE(bare.cover);
}

TEST(ImageColorSample, PaintedColours) {
  test::TempDir dir;
  fs::path flat = dir / "flat.png";
  // Converting to rgb24 inside the source filter lets the PNG keep the colour exactly, so no
  // tolerance is needed below.
  test::ffmpeg_generate(flat, {"-f", "lavfi", "-i", "color=c=0x3366CC:s=1920x1080:d=1,format=rgb24", "-frames:v", "1"});
  for (auto [fx, fy] : std::vector<std::pair<double, double>>{{0, 0}, {0.5, 0.5}, {1, 1}, {0.1, 0.9}})
    EXPECT_EQ(sample_image_color(flat, fx, fy), "#3366CC") << fx << "," << fy;
  // Left half white, right half black: each corner gives its own colour.
  fs::path halves = dir / "halves.png";
  test::ffmpeg_generate(halves, {"-f", "lavfi", "-i", "color=c=white:s=100x50:d=1", "-f", "lavfi", "-i",
                                 "color=c=black:s=100x50:d=1", "-filter_complex", "hstack", "-frames:v", "1"});
  EXPECT_EQ(sample_image_color(halves, 0, 0), "#FFFFFF");
  EXPECT_EQ(sample_image_color(halves, 1, 1), "#000000");
  // A 3 x 3 image padded to 5 x 5: the black padding outweighs it.
  fs::path tiny = dir / "tiny.png";
  test::ffmpeg_generate(tiny, {"-f", "lavfi", "-i", "color=c=white:s=3x3:d=1", "-frames:v", "1"});
  // Of the 25 pixels 9 are white and 16 black, so the middle value is black.
  EXPECT_EQ(sample_image_color(tiny, 0.5, 0.5), "#000000");
  EXPECT_EQ(sample_image_color(dir / "missing.png", 0.5, 0.5), std::nullopt);
  // The crop starts two pixels before the point and is held inside the picture. For a width of
  // 1920, 0.5 starts at 958, while 1 would start at 1918 and is pulled back to 1915. The commas
  // inside min and max are escaped, or ffmpeg would take them as the end of the filter.
  EXPECT_EQ(image_color_sample_filter(0.5, 0.25),
            "pad=max(iw\\,5):max(ih\\,5),crop=5:5:min(max(0.500000*iw-2\\,0)\\,iw-5):"
            "min(max(0.250000*ih-2\\,0)\\,ih-5),format=rgb24");
}

}  // namespace
}  // namespace vesk
