/*
 * Turns the page's JSON values into the option texts mpv takes. base_engine_options builds the
 * full map for an opening, and with_raw_options then derives a copy per try with the string from
 * raw_options_of. The geometry helpers share one model: margins are fractions of the surface, the
 * box is what they leave, and the picture is fitted and centred in that box. Numbers are read
 * through decimal_of, whose std::invalid_argument reaches the caller except in subtitle_position,
 * which falls back to a simpler estimate. No state is kept between calls.
 */
#include "app/player/engine_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/player/open_records.h"

namespace vesk::player {
namespace {

// clang-format off
const MpvOptions kSubtitleStyle = {
    {"sub-font", "Segoe UI Semibold"}, {"sub-font-size", "42"}, {"sub-color", "#FFF5F5F5"},
    {"sub-border-size", "0.8"}, {"sub-border-color", "#60000000"}, {"sub-shadow-offset", "2"},
    {"sub-shadow-color", "#B0000000"}, {"sub-blur", "1.5"}, {"sub-margin-y", "44"},
    {"sub-ass-override", "force"}, {"sub-use-margins", "no"}, {"sub-scale-by-window", "yes"},
};
// clang-format on

void put(MpvOptions& options, const std::string& name, const std::string& value) {
  // Replacing in place keeps one entry per name, so a later put overrides an earlier value without
  // moving it in the list.
  auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
  if (it != options.end()) it->second = value;
  else options.emplace_back(name, value);
}

// A missing side counts as 0 and a number is held in [0, 1]; a side that is present but is no
// number throws from decimal_of.
double margin(const Json& margins, const char* side) {
  if (!margins.is_object() || !margins.contains(side)) return 0;
  return std::clamp(decimal_of(margins[side]), 0.0, 1.0);
}

}  // namespace

double decimal_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string())
    if (auto n = parse_number_text(value.get<std::string>())) return *n;
  throw std::invalid_argument("could not convert to a number");
}

std::string seek_target(const Json& value) { return fixed_decimal(decimal_of(value), 3); }

std::string six_digits(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::pair<int, int> render_size_of(const Json& size) {
  if (size.is_null() || (size.is_array() && size.empty())) return {1280, 720};
  if (!size.is_array() || size.size() != 2) throw std::invalid_argument("the surface size needs two numbers");
  auto side = [](const Json& v) {
    const double d = decimal_of(v);
    if (!std::isfinite(d)) throw std::invalid_argument("the surface size needs finite numbers");
    // The clamp comes before the cast because converting a double outside int's range is
    // undefined. 0.5 truncates to 0 and is then raised to 1.
    return std::max(1, static_cast<int>(std::clamp(std::trunc(d), -1e6, 1e6)));
  };
  return {side(size[0]), side(size[1])};
}

// Example with a share of 0.1 and no margins: without `dims` the result is "90". A 1600x1000
// surface with a 1600x900 picture leaves 50 above it; the bar's top is at 900, so (900 - 50) / 900
// gives "94".
std::string subtitle_position(const Json& bar_share, const Json& margins, const Json& dims) {
  double part = 0;
  try {
    part = bar_share.is_null() ? 0.0 : decimal_of(bar_share);
  } catch (const std::invalid_argument&) {
    part = 0;
  }
  // A NaN or infinite share counts as no bar, and a bar is taken to cover at most 60% of the box.
  part = std::isfinite(part) ? std::clamp(part, 0.0, 0.6) : 0.0;
  if (part <= 0) return "100";
  double position = 100 - 100 * part;  // the picture fills the box
  try {
    // Black bands inside the box: the bar's top measured on the picture itself.
    auto value = [](const Json& map, const char* key) {
      // Throwing here leaves the try block with `position` still at the estimate made for a
      // picture that fills the box.
      if (!map.is_object() || !map.contains(key) || map[key].is_null()) throw std::invalid_argument(key);
      return decimal_of(map[key]);
    };
    const double w = value(dims, "w"), h = value(dims, "h"), dw = value(dims, "dw"), dh = value(dims, "dh");
    const double left = margin(margins, "left"), top = margin(margins, "top");
    const double right = margin(margins, "right"), bottom = margin(margins, "bottom");
    const double bw = w * (1 - left - right), bh = h * (1 - top - bottom);
    // Keeps the divisions below off zero, and also covers margins that leave no box, such as left
    // and right of 0.5 each.
    if (std::min({w, h, dw, dh, bw, bh}) > 0) {
      // The smaller of the two ratios is the scale at which the whole picture fits the box; the
      // rest is split evenly above and below.
      const double picture = dh * std::min(bw / dw, bh / dh);
      const double picture_top = h * top + (bh - picture) / 2;
      const double bar_top = h * top + bh * (1 - part);
      position = (bar_top - picture_top) / picture * 100;
    }
  } catch (const std::invalid_argument&) {
    // a size the engine does not give: the picture is taken to fill the box
  }
  // A bar lying wholly in the lower black band gives more than 100, which the clamp brings back to
  // the picture's foot.
  return std::to_string(static_cast<int>(std::nearbyint(std::clamp(position, 0.0, 100.0))));
}

// Top 0.1 and bottom 0.15 give 0.75. The floor of 0.05 keeps the scale above zero when the margins
// take up the whole height.
double subtitle_box_share(const Json& margins) {
  return std::clamp(1.0 - margin(margins, "top") - margin(margins, "bottom"), 0.05, 1.0);
}

std::string subtitle_scale(const std::string& codec, const Json& margins) {
  static const std::set<std::string> kPictureCodecs = {"hdmv_pgs_subtitle", "dvb_teletext", "dvd_subtitle", "xsub",
                                                       "dvb_subtitle"};
  return six_digits(kPictureCodecs.count(to_lower_ascii(codec)) ? 1.0 : subtitle_box_share(margins));
}

std::string raw_options_of(const BaseOptionsInput& input, const std::optional<std::filesystem::path>& jar,
                           const std::optional<std::string>& browser_spec) {
  std::vector<std::string> entries;
  // Commas separate the entries, so free-form values go through mpv_kv_value first. A jar wins
  // over a browser spec when both are given.
  if (input.js_runtimes) entries.push_back("js-runtimes=" + mpv_kv_value(*input.js_runtimes));
  if (input.is_link) entries.push_back("playlist-items=" + std::to_string(input.link_index));
  if (jar) entries.push_back("cookies=" + mpv_kv_value(jar->string()));
  else if (browser_spec && !browser_spec->empty())
    entries.push_back("cookies-from-browser=" + mpv_kv_value(*browser_spec));
  std::string raw;
  for (size_t i = 0; i < entries.size(); ++i) raw += (i ? "," : "") + entries[i];
  return raw;
}

// `base` is taken by value: the caller's map stays as it was for the next try.
MpvOptions with_raw_options(MpvOptions base, const std::string& raw) {
  put(base, "ytdl-raw-options", raw);
  return base;
}

MpvOptions base_engine_options(const BaseOptionsInput& input) {
  std::string script_opts = "ytdl_hook-ytdl_path=" + input.ytdlp_path;
  if (input.known_audio_only) script_opts += ",ytdl_hook-all_formats=no";
  // The Windows renderer choice ("gpu-api" "d3d11") has no meaning here.
  MpvOptions o = {
      {"vo", input.composition ? "libmpv" : "null"},
      {"hwdec", "auto-safe"},
      {"terminal", "no"},
      {"osc", "no"},
      {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"osd-level", "0"},
      {"keep-open", "yes"},
      {"pause", "yes"},
      {"script-opts", script_opts},
      {"ytdl", "yes"},
      {"ytdl-raw-options", raw_options_of(input, std::nullopt, std::nullopt)},
      {"ytdl-format", std::string(kLinkFormat)},
      {"audio-display", "no"},
      {"target-peak", "203"},
  };
  // These and the entries below go through put, so they would replace an entry of the same name in
  // the list above.
  if (input.composition) {
    put(o, "background", "color");
    put(o, "background-color", std::string(kLayerBackground));
  }
  if (input.margins.is_object())
    for (const auto& [side, value] : input.margins.items()) {
      // Only the four sides name an option: a side from the page never makes another one.
      if (side != "left" && side != "top" && side != "right" && side != "bottom") continue;
      put(o, "video-margin-ratio-" + side, six_digits(decimal_of(value)));
    }
  for (const auto& [name, value] : kSubtitleStyle) put(o, name, value);
  // No picture size is passed, so the bar's share alone sets this first position: 0.1 gives "90".
  put(o, "sub-pos", subtitle_position(input.bar_share, input.margins, nullptr));
  put(o, "sub-scale", six_digits(subtitle_box_share(input.margins)));
  return o;
}

}  // namespace vesk::player
