#pragma once
// The subtitle streams of a local input (from ffprobe) and the rewrite of an
// ffmpeg argument list that keeps only the requested subtitle languages the
// input really has, or takes all of its subtitle streams when it has none.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// "-map" values that choose subtitle streams of input 0 by language.
inline constexpr std::string_view kSubtitleLanguageMapPrefix = "0:s:m:language:";
inline constexpr std::chrono::seconds kSubtitleProbeTimeout{20};

// One subtitle stream: its index among all streams of the file, its codec
// and its language (both lower-cased; the language empty when untagged).
struct SubtitleStreamEntry {
  int index = 0;
  std::string codec;
  std::string language;
  bool operator==(const SubtitleStreamEntry&) const = default;
};

// The input's subtitle streams in file order (entry N is "0:s:N"). Any
// failure (no ffprobe, a time-out, no such file) gives an empty list.
std::vector<SubtitleStreamEntry> subtitle_streams(const std::string& input_path);

// The non-blank language tags of the input's subtitle streams, trimmed, in
// ffprobe's letter case. Any failure gives an empty list.
std::vector<std::string> subtitle_stream_languages(const std::string& input_path);

// Parsers of ffprobe's csv output for the two queries above.
std::vector<SubtitleStreamEntry> parse_subtitle_stream_lines(std::string_view out);
std::vector<std::string> parse_subtitle_language_lines(std::string_view out);

// All language maps ("-map" "0:s:m:language:<lang>[?]") are replaced, at the
// place of the first, by the maps of the requested languages that the input
// has (compared without regard to case, written as the input spells them,
// without "?"), or by "-map" "0:s?" when it has none of them. A list without
// language maps comes back unchanged.
std::vector<std::string> resolve_subtitle_language_maps(const std::vector<std::string>& args,
                                                        const std::vector<std::string>& input_languages);

}  // namespace vesk
