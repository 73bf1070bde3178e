#pragma once
// The page's download command text: a plain yt-dlp or ffmpeg command line,
// or a pipeline marker with its payload (a list of "key=value" pairs cut by
// "|", or for the link media pipeline an encode command). These are the pure
// rules that read it: which form a text has, how its pairs read, and the
// parameter maps of the GIF and image conversions that the pairs fill.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk::jobs {

inline constexpr std::string_view kGifLocalMarker = "|GIF_LOCAL_PIPELINE|";
inline constexpr std::string_view kImageLocalMarker = "|IMAGE_LOCAL_PIPELINE|";
inline constexpr std::string_view kGifLinkMarker = "|GIF_PIPELINE|";
inline constexpr std::string_view kMediaLinkMarker = "|URL_MEDIA_PIPELINE|";
inline constexpr std::string_view kFramesLinkMarker = "|IMAGE_FRAMES_URL_PIPELINE|";
inline constexpr std::string_view kImageLinkMarker = "|IMAGE_CONVERSION_PIPELINE|";

enum class CommandForm { GifLocal, ImageLocal, GifLink, MediaLink, FramesLink, ImageLink, Ytdlp, Ffmpeg };

// The form of a command text: the first marker found in the order above
// (anywhere, case-sensitive), else a yt-dlp command when the trimmed text
// begins with "yt-dlp ", else an ffmpeg command.
CommandForm command_form(std::string_view command);

// The text before the first `marker` and the text after it (empty when the
// marker is missing or last).
struct MarkerSplit {
  std::string before;
  std::string after;
};
MarkerSplit split_at_first(std::string_view command, std::string_view marker);
// The forms cut at every occurrence: the piece between the first and the
// second occurrence (or the end); "" when the marker is last or missing.
std::string piece_after_marker(std::string_view command, std::string_view marker);

// "a=b|c=d=e|x" as {"a": "b", "c": "d=e"}: pieces without "=" are skipped,
// nothing is trimmed or decoded, and a later key replaces an earlier one (in
// its first place).
Json read_pipeline_pairs(std::string_view payload);

// The 17 text parameters of a GIF conversion, in their order, from the
// pairs of a GIF marker (defaults for absent pairs; "dither=" put in front of
// a bare dither name; "-loop -1" only for loop=0; "alpha_threshold=128" only
// for alpha=1). The link form takes no input and no clip from its pairs.
Json gif_params_from_pairs(const Json& pairs, bool local);

// The image conversion's parameters of a local image job: "input_paths" (a
// list of the "input" value), "output_path", "container" ("jpeg" when
// absent), then every other pair as it stands.
Json image_params_from_pairs(const Json& pairs);

// The text value of a pair, or `fallback` when the key is absent.
std::string pair_value(const Json& pairs, const char* key, std::string_view fallback = "");

// The path of the first `-o "<path>"` (one or more blanks, then a
// double-quoted path without quotes inside) of a fetch command.
std::optional<std::string> quoted_output_path(std::string_view fetch_command);
// The folder part of a path as text: "." for a bare file name.
std::string folder_part(std::string_view path);

// A title as a file stem for a GIF: invisible format characters
// (app/core/invisible_characters.h) go, the nine characters <>:"/\|?* become
// "_", then blanks are trimmed at both ends.
std::string gif_title_stem(std::string_view title);

}  // namespace vesk::jobs
