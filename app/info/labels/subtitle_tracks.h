#pragma once
// The subtitle tracks of a local file (text or image-based, with a readable
// label), the subtitle languages of a multi-file selection, and the names
// users know subtitle formats by.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

// Codecs whose subtitles are text; everything else counts as image-based.
inline constexpr std::array<std::string_view, 14> kSubtitleTextCodecs{
    "ass", "eia_608", "microdvd",  "mov_text",   "mpl2", "sami", "srt",
    "ssa", "subrip",  "subviewer", "subviewer1", "text", "vtt",  "webvtt"};

// Codec name to the format name users know.
// clang-format off
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kMediaInfoSubtitleNames{{
    {"subrip", "SRT"},        {"srt", "SRT"},           {"hdmv_pgs_subtitle", "PGS"},
    {"ass", "ASS"},           {"ssa", "SSA"},           {"webvtt", "WebVTT"},
    {"dvd_subtitle", "VobSub"}, {"dvb_subtitle", "DVB"}, {"mov_text", "Timed Text"},
    {"eia_608", "CEA-608"},   {"text", "Text"},         {"microdvd", "MicroDVD"},
    {"hdmv_text_subtitle", "HDMV Text"}, {"dvb_teletext", "Teletext"}, {"arib_caption", "ARIB"},
}};
// clang-format on

// The separator of the page's multi-file selections.
inline constexpr std::string_view kSelectionSeparator = "|MULTI|";

struct SubtitleTrack {
  std::int64_t index = 0;  // N of the stream specifier 0:s:N
  std::string label;       // "English · SDH · Forced", or "Track N+1"
  std::string language;    // the language tag as given, "" without one
  std::string codec;       // lower case
  bool text = false;       // a text codec (not a bitmap one)
  bool is_default = false;
  bool forced = false;
  bool operator==(const SubtitleTrack&) const = default;
};
// {"index", "label", "language", "codec", "text", "default", "forced"}.
void to_json(Json& j, const SubtitleTrack& track);

// "SRT" for subrip, "PGS", "Timed Text"...; an unlisted codec upper-cased;
// "Unknown" for none.
std::string media_info_subtitle_format(const Json& codec);

// The tracks of ffprobe's subtitle `streams`, numbered from 0. Throws
// std::runtime_error when `streams` is not a list of stream maps.
std::vector<SubtitleTrack> subtitle_tracks_of_streams(const Json& streams);

// The result of the page's listing of one file: {"ok": true, "tracks": [...]}
// or {"ok": false, "error": ..., "tracks": []}. Never throws.
Json subtitle_track_listing(const Json& path, const FfprobeOptions& options = {});

// The entries of a selection: split on "|MULTI|", blank entries dropped, the
// others unchanged.
std::vector<std::string> selection_entries(const Json& selection);

// Language codes of the text tracks of listing results, trimmed and
// lower-cased, each once, in order of first appearance.
Json subtitle_language_union(const std::vector<Json>& listings);

using SubtitleLister = std::function<Json(const Json& path)>;

// Lists every entry of the selection on a pool of 4 threads and returns the
// union of their text-track languages in selection order. Never throws.
Json selection_subtitle_languages(const Json& selection, const SubtitleLister& list_tracks);

}  // namespace vesk
