#include "app/player/engine_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/core/number_text.h"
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
  auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
  if (it != options.end()) it->second = value;
  else options.emplace_back(name, value);
}

double decimal_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string())
    if (auto n = parse_number_text(value.get<std::string>())) return *n;
  throw std::invalid_argument("could not convert to a number");
}

std::string six_digits(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

double margin(const Json& margins, const char* side) {
  if (!margins.is_object() || !margins.contains(side)) return 0;
  return std::clamp(decimal_of(margins[side]), 0.0, 1.0);
}

}  // namespace

std::pair<int, int> render_size_of(const Json& size) {
  if (size.is_null() || (size.is_array() && size.empty())) return {1280, 720};
  if (!size.is_array() || size.size() != 2) throw std::invalid_argument("the surface size needs two numbers");
  auto side = [](const Json& v) {
    const double d = decimal_of(v);
    if (!std::isfinite(d)) throw std::invalid_argument("the surface size needs finite numbers");
    return std::max(1, static_cast<int>(std::clamp(std::trunc(d), -1e6, 1e6)));
  };
  return {side(size[0]), side(size[1])};
}

std::string subtitle_position(double bar_share, const Json& margins) {
  // The visible part of the picture ends `bottom` above the surface's foot;
  // the bar covers `bar_share` of the visible box above that.
  const double top = margin(margins, "top"), bottom = margin(margins, "bottom");
  const double box = std::max(0.0, 1.0 - top - bottom);
  const double picture_foot = 1.0 - bottom;
  const double position = picture_foot - box * std::clamp(bar_share, 0.0, 0.6);
  return std::to_string(static_cast<int>(std::clamp(std::round(position * 100), 0.0, 100.0)));
}

std::string subtitle_scale(const Json& margins) {
  const double width = 1.0 - margin(margins, "left") - margin(margins, "right");
  const double height = 1.0 - margin(margins, "top") - margin(margins, "bottom");
  return six_digits(std::clamp(std::min(width, height), 0.05, 1.0));
}

std::string raw_options_of(const BaseOptionsInput& input, const std::optional<std::filesystem::path>& jar,
                           const std::optional<std::string>& browser_spec) {
  std::vector<std::string> entries;
  if (input.js_runtimes) entries.push_back("js-runtimes=" + mpv_kv_value(*input.js_runtimes));
  if (input.is_link) entries.push_back("playlist-items=" + std::to_string(input.link_index));
  if (jar) entries.push_back("cookies=" + mpv_kv_value(jar->string()));
  else if (browser_spec && !browser_spec->empty())
    entries.push_back("cookies-from-browser=" + mpv_kv_value(*browser_spec));
  std::string raw;
  for (size_t i = 0; i < entries.size(); ++i) raw += (i ? "," : "") + entries[i];
  return raw;
}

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
  put(o, "sub-pos", subtitle_position(input.bar_share, input.margins));
  put(o, "sub-scale", subtitle_scale(input.margins));
  return o;
}

}  // namespace vesk::player
