#pragma once
// Small media files written byte by byte at test time where no Debian
// encoder writes the kind: a DSD stream file (.dsf), a PNG of 1, 2 or 4
// bits of grey, and a WavPack file whose channel mask disagrees with its
// channel count.
#include <filesystem>

namespace vesk::test {

// Stereo DSD64 (2,822,400 one-bit samples a second per channel), `seconds` long.
void write_dsf(const std::filesystem::path& path, double seconds);

// A grey PNG of `depth` bits (1, 2, 4, 8 or 16) in horizontal bands.
void write_grey_png(const std::filesystem::path& path, int width, int height, int depth);

// `source`, a WavPack file ffmpeg wrote, with the channel mask of its first
// block set to one front centre channel whatever its channel count.
void write_wavpack_with_mono_mask(const std::filesystem::path& source, const std::filesystem::path& out);

}  // namespace vesk::test
