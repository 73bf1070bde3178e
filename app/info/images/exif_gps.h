#pragma once
// The GPS tags of a photo as one line: "48.85678° N, 2.35083° W · 35.5 m".
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

// `tags` maps tag names to texts ("GPSInfo/GPSLatitude" or the bare
// "GPSLatitude"). nullopt unless both coordinates read as three numbers.
std::optional<std::string> media_info_gps_label(const Json& tags);

}  // namespace vesk
