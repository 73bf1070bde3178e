// One audio stream of the analysis: codec and profile, lossless or not,
// channels and rate, and the display rows.
#include <array>

#include "app/core/text.h"
#include "app/info/media_details_sections.h"
#include "app/info/media_labels.h"
#include "app/info/media_labels_values.h"

namespace vesk::detail {

using media_values::member;
using media_values::text_of;

namespace {

// clang-format off
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMediaInfoAudioCodecNames{{
    {"aac", "AAC"}, {"mp3", "MP3"}, {"ac3", "AC-3"}, {"eac3", "E-AC-3"}, {"opus", "Opus"},
    {"vorbis", "Vorbis"}, {"flac", "FLAC"}, {"alac", "ALAC"}, {"dts", "DTS"}, {"truehd", "TrueHD"},
    {"wmav2", "WMA"},
}};
// clang-format on

std::string audio_codec(const std::string& word) {
  // Only the prefix is tested, so pcm_s16le and pcm_f32be both show as WAV whatever container
  // holds them.
  if (word.starts_with("pcm_")) return "WAV";
  for (const auto& [k, v] : kMediaInfoAudioCodecNames)
    if (k == word) return std::string(v);
  // A codec outside the table keeps its own word in capitals, so "amr_nb" shows as "AMR_NB"; a
  // stream without a codec name shows "Unknown".
  return word.empty() ? "Unknown" : upper_ascii(word);
}

// A key that is not there becomes null, so the result object has the field in either case; a value
// that is there keeps its JSON type.
Json copied(const Json& stream, const char* key) { return member(stream, key) ? stream[key] : Json(nullptr); }

std::optional<std::string> bit_depth_row(const Json& stream) {
  // The raw sample size is asked first. "0" is what ffprobe prints for an unknown size, so it
  // counts as missing: a raw "0" beside bits_per_sample 16 gives "16-bit".
  for (const char* key : {"bits_per_raw_sample", "bits_per_sample"}) {
    std::string text = text_of(member(stream, key));
    if (!text.empty() && text != "0") return text + "-bit";
  }
  return std::nullopt;
}

}  // namespace

// Builds the stream's object in two parts: `raw` collects the display rows in the order they are
// appended, and the named fields hold typed values, with null for what is unknown.
Json media_details_audio(const MediaDetailsInput& in, const Json& stream, const StreamPlace& place) {
  std::string word = to_lower_ascii(text_of(member(stream, "codec_name")));
  std::string codec = audio_codec(word);
  Json profile = copied(stream, "profile");
  bool lossless = media_info_audio_lossless(word, profile);
  auto bitrate = media_info_stream_bitrate(stream);
  // The file's bitrate may stand for the stream's only when the file is a single audio stream, as
  // it would otherwise count other streams too. It fills a missing rate, and for Vorbis it also
  // replaces the stream's own, which is a nominal figure from the header. A file rate of 0 is not
  // used.
  if (place.single_audio_file && in.bitrate && *in.bitrate != 0 && (!bitrate || word == "vorbis")) {
    bitrate = in.bitrate;
  }
  std::string rate_text = text_of(member(stream, "sample_rate"));
  auto sample_rate = rate_text.empty() ? std::nullopt : media_values::whole_number_of(member(stream, "sample_rate"));
  Json tags = map_field(stream, "tags");
  auto duration = media_info_stream_duration_bitrate(stream, in.duration).duration;

  Json raw = Json::array();
  append_row(raw, "Stream ID", text_of(member(stream, "index")));
  // The index counts from 0 within the audio streams; the row counts from 1.
  append_row(raw, "Stream order", std::to_string(place.index_in_type + 1));
  append_row(raw, "Format/Info", media_info_clean(stream.value("codec_long_name", Json())));
  append_row(raw, "Codec ID", media_info_clean_codec_tag(stream.value("codec_tag_string", Json())));
  append_row(raw, "Sample format", media_info_clean(stream.value("sample_fmt", Json())));
  append_row(raw, "Bit depth", bit_depth_row(stream));
  std::string frames = text_of(member(stream, "nb_frames"));
  // The stream's own frame count wins; the tag is read only when that is empty.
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
  a["label"] = media_info_audio_label(codec, profile);
  a["compression"] = lossless ? "Lossless" : "Lossy";
  // The bitDepth field is filled for lossless audio only. The "Bit depth" row above does not
  // depend on this, so a lossy stream that reports a sample size can have the row and a null
  // field.
  auto depth = lossless ? media_info_audio_bit_depth(stream) : std::nullopt;
  a["bitDepth"] = depth ? Json(*depth) : Json(nullptr);
  a["bitrate"] = bitrate ? Json(*bitrate) : Json(nullptr);
  a["channels"] = copied(stream, "channels");
  a["channelLayout"] = copied(stream, "channel_layout");
  a["sampleRate"] = sample_rate ? Json(*sample_rate) : Json(nullptr);
  auto language = media_info_language_name(tags.value("language", Json()));
  a["language"] = language ? Json(*language) : Json(nullptr);
  a["title"] = copied(tags, "title");
  a["raw"] = std::move(raw);
  return a;
}

}  // namespace vesk::detail
