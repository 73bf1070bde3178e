#pragma once
// The subtitle tracks of a local file that a conversion can write out as
// text, in the shape of a link's subtitle choices ({code, name, language});
// `code` is the track's position among the file's subtitle streams.
#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

// [] when the tracks cannot be read (missing file or ffprobe, a failed run).
Json proposable_subtitle_tracks(const Json& file_path, const FfprobeOptions& probe = {});

}  // namespace vesk
