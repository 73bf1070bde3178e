#pragma once
// The Media Info tab's analysis of one local file: the MediaDetails record
// {ok, general, video, audio, subtitles, image, chapters} built from one
// ffprobe document (plus the first frame of an HDR stream), read in-process
// through the ffmpeg libraries or by running ffprobe, and the image header
// readers, or {ok false, error}.
#include <chrono>
#include <filesystem>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

inline constexpr std::chrono::seconds kMediaDetailsProbeTimeout{10};

// `file_path`: the page's value (a text; anything else fails with "Unable to
// read media information"). The path is made absolute and read as a file
// alone (the libraries get "file:<path>" with only the file protocol
// allowed; ffprobe gets the absolute path), so a name that begins with "-"
// or looks like "proto:" is never an option or a protocol. The libraries
// are used only when `probe.program` is the system's ffprobe; the
// time-out bounds either. Never throws.
Json get_media_details(const Json& file_path, const FfprobeOptions& probe = {});

// The ffprobe argument list of the analysis (image mode adds the first
// frame and, where the program takes it, the stream groups).
std::vector<std::string> media_details_probe_args(const std::string& program, const std::filesystem::path& path,
                                                  bool image_mode, bool stream_groups);

}  // namespace vesk
