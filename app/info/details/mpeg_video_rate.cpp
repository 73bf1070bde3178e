/*
 * Replaces the variable-rate marker of MPEG-1 and MPEG-2 video with a rate measured from the
 * stream's packets. The marker is erased first, then a frame rate is parsed and the packets are
 * tallied. For a bare "mpegvideo" file the same tally also gives the duration and the container's
 * overall bit rate.
 */
#include "app/info/details/mpeg_video_rate.h"

#include <cmath>
#include <cstdio>

#include "app/info/labels/media_labels_values.h"
#include "app/info/probing/stream_payload.h"

namespace vesk {

namespace {

using media_values::member;
using media_values::text_of;

// Reads a fraction such as "30000/1001" as 29.97. A zero denominator or a numerator of zero or
// less gives nullopt, so "0/0" sends the caller on to its other rate field.
std::optional<double> rate_of(const Json* value) {
  std::string text = text_of(value);
  std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Json num_text = text.substr(0, slash), den_text = text.substr(slash + 1);
  auto num = media_values::number_of(&num_text);
  auto den = media_values::number_of(&den_text);
  if (!num || !den || *den == 0 || *num <= 0) return std::nullopt;
  return *num / *den;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

bool holds_marker(const Json& stream) {
  std::string codec = text_of(member(stream, "codec_name"));
  if (codec != "mpeg1video" && codec != "mpeg2video") return false;
  return media_values::whole_number_of(member(stream, "bit_rate")) == kMpegVideoVariableRate;
}

}  // namespace

void mend_mpeg_video_variable_rate(Json& document, const std::filesystem::path& path, std::int64_t file_size,
                                   const FfprobeOptions& probe) {
  Json* streams = document.contains("streams") ? &document["streams"] : nullptr;
  if (!streams || !streams->is_array()) return;
  for (Json& stream : *streams) {
    if (!stream.is_object() || !holds_marker(stream)) continue;
    // Erased before the checks below, so a stream they skip has no bit rate instead of the marker.
    stream.erase("bit_rate");
    auto index = media_values::whole_number_of(member(stream, "index"));
    std::optional<double> fps = rate_of(member(stream, "avg_frame_rate"));
    if (!fps) fps = rate_of(member(stream, "r_frame_rate"));
    if (!index || !fps) continue;
    std::optional<PacketTally> tally = stream_packet_tally(path, *index, kMpegVideoRateSampleBytes, probe);
    if (!tally || tally->packets == 0 || tally->bytes == 0) continue;
    double seconds = static_cast<double>(tally->packets) / *fps;
    // One packet counts as one frame: 100 packets of 2,000,000 bytes in all at 25 frames a second
    // last 4 s, giving 4,000,000 bit/s.
    stream["bit_rate"] = std::to_string(std::llround(static_cast<double>(tally->bytes) * 8 / seconds));
    // An elementary stream has no timestamps: its length is its frames, counted
    // or, past the sample, estimated from the bytes a frame takes.
    Json& format = document["format"];
    if (!format.is_object() || text_of(member(format, "format_name")) != "mpegvideo") continue;
    double bytes_per_frame = static_cast<double>(tally->bytes) / static_cast<double>(tally->packets);
    // Past the sample, a 300,000,000-byte file at 20,000 bytes a frame holds about 15,000 frames,
    // or 600 s at 25 a second.
    double duration = tally->whole ? seconds : static_cast<double>(file_size) / bytes_per_frame / *fps;
    stream["duration"] = seconds_text(duration);
    // A partial tally counts only the sample's frames, so it is not stored as the total.
    if (tally->whole) stream["nb_frames"] = std::to_string(tally->packets);
    format["duration"] = seconds_text(duration);
    if (duration > 0) format["bit_rate"] = std::to_string(std::llround(static_cast<double>(file_size) * 8 / duration));
  }
}

}  // namespace vesk
