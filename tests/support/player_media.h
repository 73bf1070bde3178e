#pragma once
// Media of the player tests, made once per test program with the real ffmpeg.
#include <filesystem>

namespace vesk::test {

// 3 s, 320x180, H.264 + mono PCM at 48 kHz in Matroska: red top-left, lime
// top-right, blue bottom-left, white bottom-right (proves orientation).
const std::filesystem::path& quadrant_clip();
// The same picture for 60 s: a test that looks at the playing picture for a
// while on a loaded machine still finds it playing.
const std::filesystem::path& long_quadrant_clip();
// 2 s of a 440 Hz mono MP3 at 44.1 kHz, no picture.
const std::filesystem::path& tone_mp3();

}  // namespace vesk::test
