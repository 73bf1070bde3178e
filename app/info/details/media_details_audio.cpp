// One audio stream of the analysis: codec and profile, lossless or not,
// channels and rate, and the display rows.
#include <array>
#include <cmath>

#include "app/core/text.h"
#include "app/info/details/media_details_sections.h"
#include "app/info/labels/media_labels.h"
#include "app/info/labels/media_labels_values.h"
#include "app/info/probing/wavpack_header.h"

namespace vesk::detail {

using media_values::member;
using media_values::text_of;

namespace {

// clang-format off
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kMediaInfoAudioCodecNames{{
    {"aac", "AAC"}, {"mp3", "MP3"}, {"ac3", "AC-3"}, {"eac3", "E-AC-3"}, {"opus", "Opus"},
    {"vorbis", "Vorbis"}, {"flac", "FLAC"}, {"alac", "ALAC"}, {"dts", "DTS"}, {"truehd", "TrueHD"},
    {"wmav2", "WMA"},
    // Codecs whose prober names read as none of theirs ("WAVPACK", "WMALOSSLESS").
    {"mp2", "MP2"}, {"mp1", "MP1"}, {"wavpack", "WavPack"}, {"wmav1", "WMA"}, {"wmapro", "WMA Pro"},
    {"wmalossless", "WMA Lossless"}, {"ape", "Monkey's Audio"}, {"tta", "TTA"}, {"tak", "TAK"},
    {"mlp", "MLP"}, {"amr_nb", "AMR-NB"}, {"amr_wb", "AMR-WB"}, {"speex", "Speex"}, {"gsm", "GSM"},
    {"shorten", "Shorten"},
}};
// clang-format on

// DSD (one-bit audio): ffmpeg names its four sample layouts as codecs.
bool is_dsd(const std::string& word) { return word.starts_with("dsd_"); }

std::string audio_codec(const Json& stream, const std::string& word) {
  if (word.starts_with("pcm_")) return "WAV";
  if (is_dsd(word)) return "DSD";
  for (const auto& [k, v] : kMediaInfoAudioCodecNames)
    if (k == word) return std::string(v);
  return codec_common_name(stream, word);
}

Json copied(const Json& stream, const char* key) { return member(stream, key) ? stream[key] : Json(nullptr); }

std::optional<std::string> bit_depth_row(const Json& stream, bool dsd) {
  if (dsd) return "1-bit";
  for (const char* key : {"bits_per_raw_sample", "bits_per_sample"}) {
    std::string text = text_of(member(stream, key));
    if (!text.empty() && text != "0") return text + "-bit";
  }
  return std::nullopt;
}

// The stream's own rate; for the one stream of a sound file that states
// none, its own bytes over its duration: the file's overall rate also
// counts its tags, pictures and padding, and is the last resort.
std::optional<std::int64_t> stream_bitrate(const MediaDetailsInput& in, const Json& stream, const StreamPlace& place,
                                           std::optional<std::int64_t> payload_bytes, std::optional<double> duration) {
  auto bitrate = media_info_stream_bitrate(stream);
  if (bitrate || !place.single_audio_file) return bitrate;
  if (payload_bytes && duration && *duration > 0)
    return static_cast<std::int64_t>(std::llround(static_cast<double>(*payload_bytes) * 8 / *duration));
  if (in.bitrate && *in.bitrate != 0) return in.bitrate;
  return std::nullopt;
}

// A WavPack file whose channel mask disagrees with its count reads as the
// mask's layout; the count it declares is what it holds.
void mend_wavpack_channels(const MediaDetailsInput& in, Json& a) {
  std::optional<int> declared = wavpack_channel_count(in.path);
  if (declared && a["channels"] != *declared) {
    a["channels"] = *declared;
    a["channelLayout"] = nullptr;
  }
}

}  // namespace

Json media_details_audio(const MediaDetailsInput& in, const Json& stream, const StreamPlace& place,
                         std::optional<std::int64_t> payload_bytes) {
  std::string word = to_lower_ascii(text_of(member(stream, "codec_name")));
  std::string codec = audio_codec(stream, word);
  Json profile = copied(stream, "profile");
  // DSD is stored uncompressed, one bit a sample; the prober gives its rate in
  // bytes a second (352,800 for DSD64), eight samples to the byte.
  bool dsd = is_dsd(word);
  bool lossless = dsd || media_info_audio_lossless(word, profile);
  auto duration = media_info_stream_duration_bitrate(stream, in.duration).duration;
  auto bitrate = stream_bitrate(in, stream, place, payload_bytes, duration);
  std::string rate_text = text_of(member(stream, "sample_rate"));
  Json sample_rate = nullptr;
  if (auto rate = rate_text.empty() ? std::nullopt : media_values::whole_number_of(member(stream, "sample_rate")))
    sample_rate = *rate * (dsd ? 8 : 1);
  Json tags = map_field(stream, "tags");

  Json raw = Json::array();
  append_row(raw, "Stream ID", text_of(member(stream, "index")));
  append_row(raw, "Stream order", std::to_string(place.index_in_type + 1));
  append_row(raw, "Format/Info", media_info_clean(stream.value("codec_long_name", Json())));
  append_row(raw, "Codec ID", media_info_clean_codec_tag(stream.value("codec_tag_string", Json())));
  append_row(raw, "Sample format", media_info_clean(stream.value("sample_fmt", Json())));
  append_row(raw, "Bit depth", bit_depth_row(stream, dsd));
  std::string frames = text_of(member(stream, "nb_frames"));
  append_row(raw, "Frame count", frames.empty() ? media_info_tag(tags, "number_of_frames") : frames);
  append_rows(
      raw, media_info_stream_size_fields(bitrate ? std::optional<double>(static_cast<double>(*bitrate)) : std::nullopt,
                                         duration, static_cast<double>(in.file_size)));
  append_rows(raw, media_info_stream_start_time(stream));
  append_rows(raw, media_info_disposition_fields(map_field(stream, "disposition"), place.audio_count > 1));
  append_rows(raw, media_info_extra_tag_fields(tags, kMediaInfoStreamTagLabels));

  Json a = Json::object();
  a["codec"] = codec;
  a["profile"] = profile;
  // "DSD64": the rate as a multiple of the CD's 44.1 kHz.
  std::int64_t hz = sample_rate.is_number_integer() ? sample_rate.get<std::int64_t>() : 0;
  a["label"] =
      dsd && hz > 0 && hz % 44100 == 0 ? "DSD" + std::to_string(hz / 44100) : media_info_audio_label(codec, profile);
  a["compression"] = lossless ? "Lossless" : "Lossy";
  auto depth = dsd ? std::optional<std::int64_t>(1) : lossless ? media_info_audio_bit_depth(stream) : std::nullopt;
  a["bitDepth"] = depth ? Json(*depth) : Json(nullptr);
  a["bitrate"] = bitrate ? Json(*bitrate) : Json(nullptr);
  a["channels"] = copied(stream, "channels");
  a["channelLayout"] = copied(stream, "channel_layout");
  if (word == "wavpack") mend_wavpack_channels(in, a);
  a["sampleRate"] = sample_rate;
  auto language = media_info_language_name(tags.value("language", Json()));
  a["language"] = language ? Json(*language) : Json(nullptr);
  a["title"] = copied(tags, "title");
  a["raw"] = std::move(raw);
  return a;
}

}  // namespace vesk::detail
