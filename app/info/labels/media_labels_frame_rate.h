#pragma once
// The resolution badge of a picture and the frame rate of a video stream with
// its constant or variable mode.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

// "4K", "1440p", "1080p", "720p" from the long side, else the short side
// followed by "p"; nullopt for missing, zero, negative or unreadable sizes.
// Sizes are numbers or text holding a whole number.
std::optional<std::string> resolution_badge(const Json& width, const Json& height);

struct MediaFrameRate {
  std::optional<double> rate;       // frames per second, unrounded
  std::optional<std::string> mode;  // "CFR", "VFR", or nullopt when undecided
  bool operator==(const MediaFrameRate&) const = default;
};

// The average rate when there is one (the base rate otherwise); the mode
// compares the two, an interlaced stream's field rate counting as constant.
MediaFrameRate media_info_frame_rate(const Json& stream);

}  // namespace vesk
