#pragma once
// Side data of a stream or a decoded frame as the prober's JSON prints it:
// {"side_data_type": name, ...the fields it knows for that type}.
#include <optional>
#include <string>

#include "app/core/json.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vesk::libav {

// The prober's text forms: "%f" seconds (never the locale's), a fraction
// "num<sep>den".
std::string seconds_text(double seconds);
std::string ratio_text(AVRational q, char separator);

Json stream_side_data_json(const AVCodecParameters& par, const AVPacketSideData* entries, int count);

// nullopt when the frame carries a kind whose fields are not written here
// (dynamic HDR, Dolby Vision RPU metadata, timecodes): the caller then asks
// the prober itself.
std::optional<Json> frame_side_data_json(const AVFrame& frame);

}  // namespace vesk::libav
