#pragma once
// Checks of what stands at a path before a conversion reads it or a writer
// replaces it: only regular files are read as media or replaced.
#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// The refusal of an input that exists and is not a regular file once links
// are followed: a FIFO blocks ffprobe and ffmpeg for ever, a device never
// ends, a folder or socket is no media. Nothing for a regular file, or for a
// path that does not exist (the tools report that in their own words).
std::optional<std::string> non_regular_input_refusal(const std::filesystem::path& path);

// The refusal of a destination that a rename would replace and that is not
// a regular file once links are followed (a device, FIFO, socket or
// folder): "the destination is not a regular file: <path>". Nothing when the
// path is free or holds a regular file.
std::optional<std::string> non_regular_destination_refusal(const std::filesystem::path& path);

}  // namespace vesk
