#include "tests/support/player_media.h"

#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {
namespace {
const TempDir& folder() {
  static const TempDir dir;
  return dir;
}
}  // namespace

const std::filesystem::path& quadrant_clip() {
  static const std::filesystem::path clip = [] {
    auto out = folder() / "quad.mkv";
    ffmpeg_generate(out, {"-f",
                          "lavfi",
                          "-i",
                          "color=red:s=160x90:d=3",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=lime:s=160x90:d=3",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=blue:s=160x90:d=3",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=white:s=160x90:d=3",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=f=440:d=3",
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
                          "3"});
    return out;
  }();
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
