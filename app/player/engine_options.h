#pragma once
// The mpv options of an opening: a base map built once from what the page
// asked (output, decoding, a silent interface, the link hook and its
// resolver, the picture box and the subtitle style), and per try a copy
// whose resolver options carry that try's cookie source.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/core/json.h"
#include "app/player/video_engine.h"

namespace vesk::player {

// The colour around the picture on the render surface.
inline constexpr std::string_view kLayerBackground = "#0B0C0E";
inline constexpr std::string_view kLinkFormat = "bestvideo[height<=1080]+bestaudio/best[height<=1080]/best";

struct BaseOptionsInput {
  bool composition = false;
  bool is_link = false;
  int link_index = 1;
  bool known_audio_only = false;
  Json margins = Json::object();  // side -> fraction of the surface
  double bar_share = 0;           // share of the box under the page's control bar
  std::string ytdlp_path;
  // The resolver's JavaScript runtime entry; none when this yt-dlp has no such option.
  std::optional<std::string> js_runtimes;
};

// The base map. Throws std::invalid_argument for a margin that is no number.
MpvOptions base_engine_options(const BaseOptionsInput& input);

// The surface size of a composition: (1280, 720) when absent or empty, each
// side a whole number of at least 1. Throws std::invalid_argument.
std::pair<int, int> render_size_of(const Json& size);

// The subtitles' "sub-pos" (percent of the picture's height, 100 = bottom)
// that puts their foot on the top of the page's control bar, which covers the
// share `bar_share` of the box of `margins`. `dims` ({"w", "h", "dw", "dh"}:
// the surface and the picture as mpv gives them) corrects for black bands in
// the box; without it, or with a size that is no number, the picture is
// taken to fill the box.
std::string subtitle_position(const Json& bar_share, const Json& margins, const Json& dims);
// The box's share of the surface's height, in [0.05, 1]: mpv sizes text
// subtitles on the whole surface.
double subtitle_box_share(const Json& margins);
// "sub-scale" for the track of `codec`: 1 for subtitles drawn as pictures.
std::string subtitle_scale(const std::string& codec, const Json& margins);

// A number, or a text that reads as a decimal number ("0.3"); anything else
// (null and true included) throws std::invalid_argument.
double decimal_of(const Json& value);

// The target of an absolute seek as mpv gets it: seconds with exactly three
// decimals ("12.346" for 12.3456). Throws as decimal_of.
std::string seek_target(const Json& value);

// `value` with six decimals, the form mpv is given ratios and scales in.
std::string six_digits(double value);

// The value of "ytdl-raw-options" of one try: the runtime, the post entry of
// a link, then "cookies=" (a jar path) or "cookies-from-browser=" (a spec).
std::string raw_options_of(const BaseOptionsInput& input, const std::optional<std::filesystem::path>& jar,
                           const std::optional<std::string>& browser_spec);
// `base` with "ytdl-raw-options" replaced by `raw`.
MpvOptions with_raw_options(MpvOptions base, const std::string& raw);

}  // namespace vesk::player
