#pragma once
// Rules that rebuild a failed ffmpeg run (stream copy refused, GPU encoder
// failed, encoder setting refused) and what the job worker records when it
// drops a GPU encoder. Every rebuilder gets the failed run's argument list
// (program first, output last) and its output lines, right-trimmed,
// lower-cased, empty ones left out; it answers a new argument list, or
// nullopt when its failure is not in the output.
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

// Makes the next start probe `name` again (disk cache of probed encoders).
void forget_cached_gpu_encoder(const std::string& name);
// Drops `name` from this process's probe answers.
void forget_encoder_probe(const std::string& name);
// Keeps a record of a GPU encoder the worker replaced, for the diagnostics.
void record_gpu_fallback(const std::string& encoder, const std::string& replacement,
                         const std::optional<std::string>& error_line);

// Removes the 0-byte output file (last argument, quotes trimmed) a failed
// ffmpeg run left behind; its path when removed.
std::optional<std::string> remove_empty_ffmpeg_output(const ArgList& cmd);

}  // namespace vesk::jobs
