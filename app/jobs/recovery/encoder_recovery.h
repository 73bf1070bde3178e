#pragma once
// Rules that rebuild a failed ffmpeg run (stream copy refused, GPU encoder
// failed, encoder setting refused). Every rebuilder gets the failed run's argument list
// (program first, output last) and its output lines, right-trimmed,
// lower-cased, empty ones left out; it answers a new argument list, or
// nullopt when its failure is not in the output or the list would not change.
// None changes its inputs or throws; only the settings rule runs anything
// (the colour-tag repair's stream probe).
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::jobs {

using ArgList = std::vector<std::string>;

std::optional<ArgList> stream_copy_reencode_args(const ArgList& cmd, const ArgList& lines_lower);
std::optional<ArgList> gpu_encoder_cpu_fallback_args(const ArgList& cmd, const ArgList& lines_lower);
std::optional<ArgList> encoder_settings_fallback_args(const ArgList& cmd, const ArgList& lines_lower);

// GPU video encoder -> its software replacement.
const std::map<std::string, std::string>& gpu_software();

// The GPU encoder the last "-c:v"/"-vcodec" option of `cmd` selects, with
// the index of its name in `cmd`.
std::pair<std::optional<std::string>, std::optional<size_t>> gpu_encoder_of(const ArgList& cmd);

// The first output line in which encoder `enc` reports an error.
std::optional<std::string> gpu_encoder_failure_line(const std::string& enc, const ArgList& lines_lower);

// Removes the 0-byte output file (last argument, quotes trimmed) a failed
// ffmpeg run left behind; its path when removed.
std::optional<std::string> remove_empty_ffmpeg_output(const ArgList& cmd);

}  // namespace vesk::jobs
