#pragma once
// A real tiled HEIC made at test time: each tile a picture of one colour
// encoded by libheif's heif-enc, the coded tiles then joined under a "grid"
// item, the way phone cameras store their photos (heif-enc on Debian 12 has
// no tiling option of its own).
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

struct HeifGridLayout {
  int columns = 2;
  int rows = 1;
  int tile_width = 64;
  int tile_height = 64;
  // ffmpeg colour names, one per tile, row by row.
  std::vector<std::string> colours{"red", "blue"};
};

// Writes the grid HEIC at `out`; the tiles' work files go beside it. Throws
// when a tool fails or heif-enc's output is not the single-picture file
// expected.
void make_heif_grid(const std::filesystem::path& out, const HeifGridLayout& layout = {});

}  // namespace vesk::test
