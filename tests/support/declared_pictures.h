#pragma once
// Small files that declare very large pictures, written at test time, each a
// complete picture that decodes whole (every pixel written): a PNG of 16-bit
// RGBA zeros (2.3 MB for 16000 x 16000, 1.9 GiB decoded), a baseline JPEG
// whose blocks are all flat (1.5 MB, 366 MiB decoded) and a lossless WebP of
// one colour (30 bytes, 977 MiB decoded). Small sizes make the same files
// for tests of the layouts.
#include <filesystem>

namespace vesk::test {

void write_flat_png_rgba64(const std::filesystem::path& path, int width, int height);
// 4:2:0 (luma sampled 2x2), 8-bit, with one-symbol Huffman tables.
void write_flat_jpeg(const std::filesystem::path& path, int width, int height);
// Opaque white, alpha flagged.
void write_flat_lossless_webp(const std::filesystem::path& path, int width, int height);
// The same picture as every frame of an animation on a canvas of its size.
void write_flat_animated_webp(const std::filesystem::path& path, int width, int height, int frames);

}  // namespace vesk::test
