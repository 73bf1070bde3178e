/*
 * Makes the player tests' clips with ffmpeg, each at the first call that asks for it, and hands
 * out the same path afterwards. The public functions keep their path in a local static, and the
 * files share one temporary folder that is made the same way. A test program therefore pays only
 * for the clips it uses.
 */
#include "tests/support/player_media.h"

#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {
namespace {
const TempDir& folder() {
  static const TempDir dir;
  return dir;
}

// Stacks four 160x90 colours: inputs 0 and 1 side by side make the 320x90 top row, 2 and 3 the
// bottom row, and both rows the 320x180 picture. The graph's output has no label, so ffmpeg adds
// it to the file by itself; only the tone, input 4, needs a -map.
std::filesystem::path make_quadrant_clip(const std::string& name, int seconds) {
  const auto out = folder() / name;
  const std::string d = std::to_string(seconds);
  ffmpeg_generate(out, {"-f",
                        "lavfi",
                        "-i",
                        "color=red:s=160x90:d=" + d,
                        "-f",
                        "lavfi",
                        "-i",
                        "color=lime:s=160x90:d=" + d,
                        "-f",
                        "lavfi",
                        "-i",
                        "color=blue:s=160x90:d=" + d,
                        "-f",
                        "lavfi",
                        "-i",
                        "color=white:s=160x90:d=" + d,
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=f=440:d=" + d,
                        "-filter_complex",
                        "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack",
                        "-map",
                        "4",
                        "-c:v",
                        "libx264",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "pcm_s16le",
                        "-ar",
                        "48000",
                        "-t",
                        d});
  return out;
}

}  // namespace

// When ffmpeg fails, the exception leaves the static uninitialised, and the next call tries again.
const std::filesystem::path& quadrant_clip() {
  static const std::filesystem::path clip = make_quadrant_clip("quad.mkv", 3);
  return clip;
}

const std::filesystem::path& long_quadrant_clip() {
  static const std::filesystem::path clip = make_quadrant_clip("quad_long.mkv", 60);
  return clip;
}

const std::filesystem::path& tone_mp3() {
  static const std::filesystem::path tone = [] {
    auto out = folder() / "tone.mp3";
    ffmpeg_generate(
        out, {"-f", "lavfi", "-i", "sine=f=440:d=2", "-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-t", "2"});
    return out;
  }();
  return tone;
}

}  // namespace vesk::test
