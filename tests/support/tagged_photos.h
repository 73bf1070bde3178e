#pragma once
// One photo in each container that keeps EXIF its own way, made at test
// time with ffmpeg, heif-enc and exiftool: 320 x 240 as stored, EXIF
// orientation 6 (shown 240 x 320, a quarter turn clockwise), a Canon EOS R5
// at 1/250 s, f/2.8, ISO 400 and 35 mm, taken 2024-05-14 10:20:30 at
// 48.85837 N, 2.294481 E.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

inline constexpr const char* kTaggedPhotoCamera = "Canon EOS R5";
inline constexpr const char* kTaggedPhotoExposure = "1/250 s \u00B7 f/2.8 \u00B7 ISO 400";
inline constexpr const char* kTaggedPhotoPlace = "48.85837\u00B0 N, 2.29448\u00B0 E";

// By kind: "webp", "png" (eXIf), "tiff", "dng" (a TIFF with DNGVersion),
// "jp2", "avif", "heic" (heif-enc from a tagged JPEG); only the `kinds` asked.
std::map<std::string, std::filesystem::path> make_tagged_photos(const std::filesystem::path& dir,
                                                                const std::vector<std::string>& kinds);

}  // namespace vesk::test
