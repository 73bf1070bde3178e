#pragma once
// What local inputs really are, whatever their names say: "video", "audio",
// "image", "animation" or "unsupported", from one short ffprobe run per
// file that decodes only its first three packets.
#include <string>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

inline constexpr std::size_t kInputKindsMaxPaths = 200;

// The kind of one local file; "unsupported" for a missing file, a folder, no
// ffprobe, or a file ffprobe cannot read. Never throws.
std::string probe_input_kind(const std::string& path, const FfprobeOptions& probe = {});

// {ok true, kinds: {path: kind}} for the first 200 elements (texts that are
// not blank), or {ok false, error "paths must be a list", kinds {}}.
Json probe_input_kinds(const Json& paths, const FfprobeOptions& probe = {});

}  // namespace vesk
