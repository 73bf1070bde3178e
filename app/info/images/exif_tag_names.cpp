/*
 * Maps bare photo tag names to their prefixed form and turns tag values into text.
 * with_exif_group_names renames a whole map through exif_group_tag_name, while find_exif_tag
 * leaves the map as it is and tries both spellings at lookup. Neither changes the map it is given.
 */
#include "app/info/images/exif_tag_names.h"

#include <algorithm>
#include <iterator>

#include "app/core/json_forms.h"

namespace vesk {
namespace {

// Tags of the Exif directory under the names probers print, plus the ids
// that have no name of their own there.
// clang-format off
constexpr std::string_view kExifDirectoryTags[] = {
    "ExifVersion", "FlashpixVersion", "ColorSpace", "Gamma", "ComponentsConfiguration",
    "CompressedBitsPerPixel", "PixelXDimension", "PixelYDimension", "MakerNote", "UserComment",
    "RelatedSoundFile", "DateTimeOriginal", "DateTimeDigitized", "OffsetTime",
    "OffsetTimeOriginal", "OffsetTimeDigitized", "SubSecTime", "SubSecTimeOriginal",
    "SubSecTimeDigitized", "ImageUniqueID", "CameraOwnerName", "BodySerialNumber",
    "LensSpecification", "LensMake", "LensModel", "LensSerialNumber", "ExposureTime", "FNumber",
    "ExposureProgram", "SpectralSensitivity", "ISOSpeedRatings", "PhotographicSensitivity",
    "OECF", "SensitivityType", "StandardOutputSensitivity", "RecommendedExposureIndex",
    "ISOSpeed", "ShutterSpeedValue", "ApertureValue", "BrightnessValue", "ExposureBiasValue",
    "MaxApertureValue", "SubjectDistance", "MeteringMode", "LightSource", "Flash", "FocalLength",
    "SubjectArea", "FlashEnergy", "SpatialFrequencyResponse", "FocalPlaneXResolution",
    "FocalPlaneYResolution", "FocalPlaneResolutionUnit", "SubjectLocation", "ExposureIndex",
    "SensingMethod", "FileSource", "SceneType", "CFAPattern", "CustomRendered", "ExposureMode",
    "WhiteBalance", "DigitalZoomRatio", "FocalLengthIn35mmFilm", "SceneCaptureType",
    "GainControl", "Contrast", "Saturation", "Sharpness", "DeviceSettingDescription",
    "SubjectDistanceRange", "0x8830", "0x8832", "0x9010", "0x9011", "0x9012", "0xA420",
    "0xA430", "0xA431", "0xA432", "0xA433", "0xA434", "0xA435", "0x9290", "0x9291", "0x9292"};
// clang-format on

constexpr std::string_view kExifPrefix = "ExifIFD/";
constexpr std::string_view kGpsPrefix = "GPSInfo/";

// The comparison is exact and respects case: "0xA434" is found, "0xa434" is not.
bool is_exif_directory_tag(std::string_view name) {
  return std::find(std::begin(kExifDirectoryTags), std::end(kExifDirectoryTags), name) != std::end(kExifDirectoryTags);
}

}  // namespace

std::string exif_group_tag_name(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  // The length test keeps a tag called just "GPS" out of the group; "GPSLatitude" becomes
  // "GPSInfo/GPSLatitude".
  if (name.starts_with("GPS") && name.size() > 3) return std::string(kGpsPrefix) + std::string(name);
  if (is_exif_directory_tag(name)) return std::string(kExifPrefix) + std::string(name);
  return std::string(name);
}

Json with_exif_group_names(const Json& tags) {
  if (!tags.is_object()) return tags;
  Json out = Json::object();
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    std::string name = exif_group_tag_name(it.key());
    // With both "ExposureTime" and "ExifIFD/ExposureTime" in the map, renaming the first would
    // make two values share one key, and the later one would overwrite the other.
    if (name != it.key() && tags.contains(name)) name = it.key();
    out[name] = it.value();
  }
  return out;
}

// The pointer leads into `tags` itself, so it is good only while that map lives and is not
// changed.
const Json* find_exif_tag(const Json& tags, std::string_view prefixed_name) {
  if (!tags.is_object()) return nullptr;
  auto it = tags.find(std::string(prefixed_name));
  if (it != tags.end()) return &*it;
  // For "GPSInfo/GPSLatitude" the second lookup is "GPSLatitude". A name without a slash has no
  // other spelling to try.
  size_t slash = prefixed_name.rfind('/');
  if (slash == std::string_view::npos) return nullptr;
  it = tags.find(std::string(prefixed_name.substr(slash + 1)));
  return it != tags.end() ? &*it : nullptr;
}

std::optional<std::string> tag_value_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  // Unsigned values go first: read as long long, a number above 9223372036854775807 would not keep
  // its value.
  if (value.is_number_integer() && value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number_float()) return format_double(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  // Only values that are neither null, text, number nor boolean get here, such as arrays and
  // objects.
  return to_page_json(value);
}

}  // namespace vesk
