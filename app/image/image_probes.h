#pragma once
// Three facts about a source that the page does not send, each one short
// ffprobe question about its first video stream with a neutral answer on
// any failure (never raising, never logging): its size (from the file's
// header first), the filter that squares non-square pixels, and whether it
// carries alpha. Limited to 20 s each.
#include <filesystem>
#include <optional>
#include <string>

#include "app/image/image_size.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

inline constexpr const char* kSquarePixelFix = "scale=trunc(iw*sar/2)*2:ih,setsar=1";

std::optional<ImageSize> image_source_size(const std::filesystem::path& path, const FfprobeOptions& probe = {});
// kSquarePixelFix when the sample aspect ratio is set and not 1:1.
std::optional<std::string> non_square_pixel_fix(const std::filesystem::path& path, const FfprobeOptions& probe = {});
// True when the pixel format keeps alpha (a palette counts: GIF transparency);
// read from a PNG's or JPEG's header where it settles the answer.
bool image_source_has_alpha(const std::filesystem::path& path, const FfprobeOptions& probe = {});

// The printed values of ffprobe's first video stream for `entries`
// ("-of csv=p=0"); "" on any failure.
std::string probe_stream_entries(const std::filesystem::path& path, const std::string& entries,
                                 const FfprobeOptions& probe);

}  // namespace vesk
