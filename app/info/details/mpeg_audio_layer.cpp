/*
 * Corrects the codec of streams labelled MP3 in MP4 and QuickTime documents by fetching the start
 * of each one's packets and decoding the layer bits of the frame header; a stream with no readable
 * header keeps its name.
 */
#include "app/info/details/mpeg_audio_layer.h"

#include "app/info/labels/media_labels_values.h"
#include "app/info/probing/stream_payload.h"

namespace vesk {

namespace {

using media_values::member;
using media_values::text_of;

}  // namespace

std::optional<int> mpeg_audio_layer(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  if (b0 != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;  // frame sync
  if (((b1 >> 3) & 3) == 1) return std::nullopt;               // reserved version
  int bits = (b1 >> 1) & 3;
  if (bits == 0) return std::nullopt;  // reserved layer
  return 4 - bits;
}

void mend_mpeg_audio_layer(Json& document, const std::filesystem::path& path, const FfprobeOptions& probe) {
  const Json* format = member(document, "format");
  if (!format || !text_of(member(*format, "format_name")).starts_with("mov,mp4")) return;
  Json* streams = document.contains("streams") ? &document["streams"] : nullptr;
  if (!streams || !streams->is_array()) return;
  for (Json& stream : *streams) {
    if (!stream.is_object() || text_of(member(stream, "codec_name")) != "mp3") continue;
    auto index = media_values::whole_number_of(member(stream, "index"));
    if (!index) continue;
    // A sample limit of one byte, because only the opening header is needed.
    std::optional<PacketTally> first = stream_packet_tally(path, *index, 1, probe);
    std::optional<int> layer = first ? mpeg_audio_layer(first->first_bytes) : std::nullopt;
    // Layer 3 or no answer leaves both codec fields as they were.
    if (layer == 2) {
      stream["codec_name"] = "mp2";
      stream["codec_long_name"] = "MP2 (MPEG audio layer 2)";
    } else if (layer == 1) {
      stream["codec_name"] = "mp1";
      stream["codec_long_name"] = "MP1 (MPEG audio layer 1)";
    }
  }
}

}  // namespace vesk
