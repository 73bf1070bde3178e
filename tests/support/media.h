#pragma once
// Media made at test time with the real ffmpeg.
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

// Runs "ffmpeg -hide_banner -loglevel error -y <args> <out>" and throws with
// ffmpeg's message when it fails. Inputs from lavfi must be bounded (-t).
void ffmpeg_generate(const std::filesystem::path& out, const std::vector<std::string>& args);

// A short clip with a test pattern and a tone: H.264/AAC in the container of
// `out`'s extension, `seconds` long, `width`x`height`, with a title tag.
void make_test_clip(const std::filesystem::path& out, double seconds = 2.0, int width = 320, int height = 240,
                    const std::string& title = "Vesk test clip");

// An MP3 of a tone, `seconds` long, with one red cover picture
// (`cover_width`x`cover_height`, MJPEG, attached picture) as a song has.
void make_song_with_cover(const std::filesystem::path& out, int seconds, int cover_width, int cover_height);

}  // namespace vesk::test
