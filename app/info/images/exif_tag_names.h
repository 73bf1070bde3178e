#pragma once
// Photo tags arrive in two namings. Newer media probers put Exif-directory
// tags behind "ExifIFD/" and GPS tags behind "GPSInfo/"
// ("ExifIFD/ExposureTime", "GPSInfo/GPSLatitude"); ffprobe 5.1 (Debian 12)
// prints the same tags under their bare names ("ExposureTime",
// "GPSLatitude", "0xA434"). Everything downstream uses the prefixed form;
// these helpers accept both.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// The prefixed name of a bare Exif or GPS tag name; any other name
// (main-directory tags, names that already hold a "/") comes back unchanged.
std::string exif_group_tag_name(std::string_view name);

// A copy of a tag map with bare Exif and GPS names given their prefix, in
// the same order. A prefixed key already in the map wins over the bare one,
// which then keeps its bare name.
Json with_exif_group_names(const Json& tags);

// The value under a prefixed name ("ExifIFD/ColorSpace"), or under its bare
// name when the prefixed one is absent; nullptr when neither is there.
const Json* find_exif_tag(const Json& tags, std::string_view prefixed_name);

// The text form of a tag value: texts as they are, integers in decimal;
// nullopt for null.
std::optional<std::string> tag_value_text(const Json& value);

}  // namespace vesk
