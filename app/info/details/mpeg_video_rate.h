#pragma once
// MPEG-1 and MPEG-2 video whose sequence header holds the "variable" bit-rate
// marker (all 18 bits set: 0x3FFFF x 400 = 104,857,200 bit/s): the prober
// reports that number as the stream's rate and, for an elementary stream,
// works the duration out from it (0.01 s for 100 frames). The stream's
// packets are counted instead: its rate from their bytes over their frames,
// and an elementary stream's duration from its frames.
#include <cstdint>
#include <filesystem>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

inline constexpr std::int64_t kMpegVideoVariableRate = std::int64_t{0x3FFFF} * 400;
// Packets read for the estimate: a whole stream that small, else the start of it.
inline constexpr std::int64_t kMpegVideoRateSampleBytes = std::int64_t{64} * 1024 * 1024;

// Mends `document` (an analysis document of the file at `path`, `file_size`
// bytes) in place; unchanged when no stream holds the marker or its packets
// cannot be read.
void mend_mpeg_video_variable_rate(Json& document, const std::filesystem::path& path, std::int64_t file_size,
                                   const FfprobeOptions& probe);

}  // namespace vesk
