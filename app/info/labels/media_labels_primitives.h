#pragma once
// Primitives of the media-info labels: ffprobe values turned into the exact
// texts the Media Info tab shows (clean values, tags whatever their case,
// byte counts, luminances, fractions, language names). All pure.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// One display row.
struct MediaInfoRow {
  std::string label;
  std::string value;
  bool operator==(const MediaInfoRow&) const = default;
};
void to_json(Json& j, const MediaInfoRow& row);  // {"label": ..., "value": ...}

using MediaInfoRows = std::vector<MediaInfoRow>;

// ISO 639-2 codes (both forms where they differ) to English names, in order.
// clang-format off
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kMediaInfoLanguageNames{{
    {"eng", "English"}, {"fre", "French"},  {"fra", "French"},   {"spa", "Spanish"},
    {"ger", "German"},  {"deu", "German"},  {"ita", "Italian"},  {"jpn", "Japanese"},
    {"kor", "Korean"},  {"chi", "Chinese"}, {"zho", "Chinese"},  {"por", "Portuguese"},
    {"rus", "Russian"},
}};
// clang-format on

// The value as display text, trimmed of white space; nullopt for null or blank.
// Numbers keep their shortest form ("0", "25.0", "0.5").
std::optional<std::string> media_info_clean(const Json& value);

// A stream's codec_tag_string without ffprobe's placeholders ("[0][0][0][0]",
// "0x0000", "0"); nullopt for those, for blank text and for non-text.
std::optional<std::string> media_info_clean_codec_tag(const Json& tag);

// The cleaned value of `key` (lower case) in a tags map whatever the case of
// its names; of two names that differ only in case the later one wins.
std::optional<std::string> media_info_tag(const Json& tags, std::string_view key);

// A byte count in units of 1024: "0 B", "1.12 KiB", "10 KiB", "1024 TiB".
std::string media_info_fmt_bytes(double bytes);

// A luminance with up to four decimals: "1000 cd/m²", "0.005 cd/m²".
std::string media_info_fmt_nits(double value);

// ffprobe's fraction text ("30000/1001", "25") as a number; nullopt for
// anything else, a zero denominator included. Numbers are not accepted.
std::optional<double> media_info_parse_rational(const Json& value);

// A language code as an English name; "und", "zxx" and "mis" name no
// language (nullopt); an unknown code comes back exactly as passed.
std::optional<std::string> media_info_language_name(const Json& code);
std::optional<std::string> media_info_language_name(std::string_view code);

}  // namespace vesk
