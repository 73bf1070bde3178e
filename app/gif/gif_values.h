#pragma once
// The loosely typed speed, direction and crop of a GIF request turned into
// safe values, and the two quantities derived from them: the length of the
// produced animation and the memory a reversal holds. Pure; never throw.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk::gif {

inline constexpr double kGifSpeedMin = 0.25;
inline constexpr double kGifSpeedMax = 4.0;
inline constexpr double kGifReverseBytesPerPixel = 4.5;
inline constexpr const char* kGifDirections[] = {"forward", "reverse", "boomerang"};

// A zone of the displayed picture, every member a fraction of its size.
struct CropZone {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
  bool operator==(const CropZone&) const = default;
};

// A number, or a text holding one; 1.0 for anything else, for a value that
// is not finite or not above zero; otherwise clamped to [0.25, 4].
double gif_speed_value(const Json& raw);
// "forward", "reverse" or "boomerang" exactly; "forward" for anything else.
std::string gif_direction_value(const Json& raw);
// "x:y:w:h" fractions; none for anything that is not a valid zone inside the
// picture (0.0001 of tolerance, clipped to the edges) or is the whole picture.
std::optional<CropZone> gif_crop_value(const Json& raw);

// Seconds of the animation: the source at `speed`, twice over for a boomerang.
double gif_output_duration(double source_duration, double speed, const std::string& direction);
// Bytes a reversal holds: every output frame at once, 4.5 bytes per pixel.
double gif_reverse_memory_bytes(double source_duration, double speed, double fps, double short_side,
                                double long_over_short);

}  // namespace vesk::gif
