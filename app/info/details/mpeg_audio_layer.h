#pragma once
// MPEG audio in an MP4 or QuickTime file: its object type names MPEG-1 or
// MPEG-2 audio whatever the layer, and the prober calls every such stream
// MP3. The layer is read from the header of the stream's first frame.
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

// The layer (1, 2 or 3) of the MPEG audio frame header at the start of
// `bytes`; nullopt when they start with no such header.
std::optional<int> mpeg_audio_layer(std::string_view bytes);

// Mends `document` in place: an "mp3" stream of an MP4/QuickTime file
// whose first frame is Layer I or II becomes "mp1" or "mp2".
void mend_mpeg_audio_layer(Json& document, const std::filesystem::path& path, const FfprobeOptions& probe);

}  // namespace vesk
