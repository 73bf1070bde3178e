#pragma once
// The eyedropper's arithmetic: a small square of a decoded picture in memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/player/video_engine.h"

namespace vesk::player {

// A picture as libmpv's "screenshot-raw" gives it: 4 bytes a pixel.
struct RawPicture {
  int64_t width = 0;
  int64_t height = 0;
  int64_t stride = 0;
  std::string format = "bgr0";
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The pixels of the `size` x `size` square around (fx, fy) (fractions of the
// last column and row, rounded half to even), moved inside the picture near
// its edges; rows top to bottom. None for a missing dimension or data, a
// layout other than bgr0/bgra/rgba/rgb0, or rows that would lie beyond
// `size` bytes. Empty for a size of 0 or less.
std::optional<std::vector<Rgb>> sample_raw_picture(const RawPicture& picture, double fx, double fy, int size);

}  // namespace vesk::player
