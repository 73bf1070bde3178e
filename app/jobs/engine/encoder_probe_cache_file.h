#pragma once
// The disk cache of encoder probe answers that last while the graphics
// hardware, its drivers and ffmpeg stay the same: "gpu_encoders.json" in the
// data folder's "cache", {"encoders": {name: {"available", "reason"}},
// "fingerprint": text or null} on one line with sorted keys. It is used only
// where the adapters can be listed (never on Linux, where forget finds no file).
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk::jobs {

std::filesystem::path gpu_probe_cache_file();

// True for an answer that does not change on the same hardware: the encoder
// works, or its reason holds a structural refusal ("no capable devices found",
// in any case). Keys may be missing.
bool gpu_probe_result_is_lasting(const Json& result);

// The lasting answers stored for exactly `fingerprint` ({"available",
// "reason"} each); an empty map for a missing, unreadable or other file.
Json load_cached_gpu_encoders(const std::optional<std::string>& fingerprint);

// Replaces the file (atomically) with {"fingerprint", "encoders"}; a failure is
// logged ("[GPU] probe cache not saved: ...") and swallowed.
void save_cached_gpu_encoders(const std::optional<std::string>& fingerprint, const Json& encoders);

// Drops one encoder from the file, whatever its fingerprint; writes nothing
// when the file is missing, unreadable or does not hold the name.
void forget_cached_gpu_encoder(const std::string& name);

}  // namespace vesk::jobs
