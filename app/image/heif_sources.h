#pragma once
// HEIF/HEIC sources made readable for the conversion. A tile grid is
// rendered whole by ffmpeg into a temporary PNG where ffmpeg knows stream
// groups (7.0 and later). Where it cannot read the file at all (Debian's
// 5.1 reads no HEIC), libheif's heif-convert decodes it into a PNG in a
// private folder, so phone photos convert too.
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/private_temp.h"
#include "app/info/probing/heif_decode.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

// True when the file has a HEIF name and ffprobe lists a tile grid among its
// stream groups; false otherwise and on any failure (no tool runs for
// other names).
bool is_heif_tile_grid(const std::filesystem::path& path, const FfprobeOptions& probe = {});

// The whole grid as a new "vesk_heif_*.png" in the system temporary folder
// (the caller owns it), or nullopt when ffmpeg fails, writes nothing or runs
// past 120 s (the PNG is then gone). Throws only when the PNG cannot be
// created.
std::optional<std::filesystem::path> render_heif_grid(const std::filesystem::path& source,
                                                      const std::string& ffmpeg_program);

}  // namespace vesk
