#pragma once
// A stream's own bitrate, duration, computed size and share of the file,
// start time, and the readable level of its video codec.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/json.h"
#include "app/info/labels/media_labels_primitives.h"

namespace vesk {

inline constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> kMediaInfoMpeg2Levels{
    {{4, "High"}, {6, "High 1440"}, {8, "Main"}, {10, "Low"}}};

// The stream's bit_rate, else Matroska's "BPS"/"BPS-eng" statistics tag;
// never estimated.
std::optional<std::int64_t> media_info_stream_bitrate(const Json& stream);

struct StreamDurationBitrate {
  std::optional<double> duration;       // the stream's own, else the container's
  std::optional<std::int64_t> bitrate;  // the stream's own bit_rate only
  bool operator==(const StreamDurationBitrate&) const = default;
};
StreamDurationBitrate media_info_stream_duration_bitrate(const Json& stream, std::optional<double> container_duration);

// "Stream size" and, with a known file size, "Stream size proportion".
MediaInfoRows media_info_stream_size_fields(std::optional<double> bit_rate, std::optional<double> duration,
                                            double file_size);

// "Start time" ("1.500 s") when it is at least 0.1 s either way.
MediaInfoRows media_info_stream_start_time(const Json& stream);

// "4.1" (H.264), "5.1" (HEVC), "5.0" (AV1), "Main" (MPEG-2), else the number.
std::optional<std::string> media_info_level_label(const Json& codec_name, const Json& level);

}  // namespace vesk
