#pragma once
// What kind of media an input is, from its probed streams or from its
// extension, and the filters of the Media Info file dialog.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// Still-image and image-sequence codecs (ffprobe names).
inline constexpr std::array<std::string_view, 28> kProbeImageCodecs{
    "apng",  "avif", "bmp",     "dpx",   "exr",  "gif",    "hdr",     "jpeg2000", "jpegls", "jpegxl",
    "mjpeg", "pam",  "pbm",     "pcx",   "pgm",  "pgmyuv", "photocd", "png",      "ppm",    "psd",
    "qoi",   "sgi",  "sunrast", "targa", "tiff", "webp",   "xbm",     "xwd"};

// Extension sets of the media kinds (lower case, leading dot, sorted); no
// extension is in two sets.
inline constexpr std::array<std::string_view, 20> kMediaInfoVideoExts{
    ".3gp",  ".asf", ".avi", ".divx", ".flv", ".m2ts", ".m4v", ".mkv", ".mov",  ".mp4",
    ".mpeg", ".mpg", ".mts", ".mxf",  ".ogv", ".rm",   ".ts",  ".vob", ".webm", ".wmv"};
inline constexpr std::array<std::string_view, 12> kMediaInfoAudioExts{".aac", ".ac3", ".aif", ".aiff", ".dts", ".flac",
                                                                      ".m4a", ".mp3", ".ogg", ".opus", ".wav", ".wma"};
inline constexpr std::array<std::string_view, 17> kMediaInfoImageExts{
    ".arw", ".avif", ".bmp",  ".dng", ".exr", ".gif", ".heic", ".heif", ".hif",
    ".j2k", ".jp2",  ".jpeg", ".jpg", ".png", ".tif", ".tiff", ".webp"};
inline constexpr std::array<std::string_view, 6> kMediaInfoSubtitleExts{".ass", ".idx", ".srt", ".ssa", ".sub", ".vtt"};

// Membership in one of the sets above (or any list of names).
inline bool media_name_in(std::span<const std::string_view> set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// "video", "audio", "image" (one frame read), "animation" (more than one) or
// "unsupported", from ffprobe's streams counted with "-count_frames". Cover
// art (an attached picture) is not a video.
std::string classify_probed_streams(const Json& streams);

// "video", "audio", "image" or "subtitle" for an extension with its dot, in
// any case; nullopt otherwise.
std::optional<std::string> media_info_classify_ext(std::string_view ext);

// "Media files (*.3gp;...)", "Video (...)", "Audio (...)", "Images (...)".
std::vector<std::string> media_info_dialog_filters();

}  // namespace vesk
