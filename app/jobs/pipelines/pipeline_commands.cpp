/*
 * Turns a command text into the pieces a pipeline runs on. The text is first classified by its
 * marker, then cut at that marker into a fetch command and a payload, and the payload's pairs
 * become a Json map of strings from which the GIF and image parameter maps are filled, defaults
 * included. Nothing here touches the disk or keeps state between calls beyond one compiled
 * pattern, and results own their text, so they may outlive the views passed in.
 */
#include "app/jobs/pipelines/pipeline_commands.h"

#include <filesystem>
#include <utility>

#include "app/core/invisible_characters.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk::jobs {

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

CommandForm command_form(std::string_view command) {
  static constexpr std::pair<std::string_view, CommandForm> kMarkers[] = {
      {kGifLocalMarker, CommandForm::GifLocal},     {kImageLocalMarker, CommandForm::ImageLocal},
      {kGifLinkMarker, CommandForm::GifLink},       {kMediaLinkMarker, CommandForm::MediaLink},
      {kFramesLinkMarker, CommandForm::FramesLink}, {kImageLinkMarker, CommandForm::ImageLink},
  };
  // Table order decides, not position in the text: with two markers present, the one listed
  // earlier here wins even if it stands later.
  for (const auto& [marker, form] : kMarkers)
    if (has(command, marker)) return form;
  // The trailing blank is part of the test, so a bare "yt-dlp" counts as ffmpeg.
  return starts_with(trim_unicode(command), "yt-dlp ") ? CommandForm::Ytdlp : CommandForm::Ffmpeg;
}

MarkerSplit split_at_first(std::string_view command, std::string_view marker) {
  size_t at = command.find(marker);
  if (at == std::string_view::npos) return {std::string(command), ""};
  return {std::string(command.substr(0, at)), std::string(command.substr(at + marker.size()))};
}

std::string piece_after_marker(std::string_view command, std::string_view marker) {
  size_t at = command.find(marker);
  if (at == std::string_view::npos) return "";
  std::string_view rest = command.substr(at + marker.size());
  // Without a second marker find gives npos, and substr then takes the whole rest.
  return std::string(rest.substr(0, rest.find(marker)));
}

Json read_pipeline_pairs(std::string_view payload) {
  Json pairs = Json::object();
  size_t start = 0;
  // After a trailing "|" start equals the size, which substr still accepts: the last piece is
  // empty, has no "=", and the break ends the loop.
  while (start <= payload.size()) {
    size_t bar = payload.find('|', start);
    std::string_view piece =
        payload.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) pairs[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return pairs;
}

std::string pair_value(const Json& pairs, const char* key, std::string_view fallback) {
  auto it = pairs.find(key);
  // Only an absent or non-text value falls back: "fps=" yields "", not "15".
  if (it == pairs.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

Json gif_params_from_pairs(const Json& pairs, bool local) {
  auto value = [&](const char* key, std::string_view fallback = "") { return pair_value(pairs, key, fallback); };
  std::string dither = value("dither", "sierra2_4a");
  // Both "dither=bayer" and "dither=dither=bayer" in the payload end as "dither=bayer", since
  // pairs are cut at their first "=".
  if (!starts_with(dither, "dither=")) dither = "dither=" + dither;
  Json p = Json::object();
  // Left empty for a link: gif_link_pipeline fills it in once the video is fetched.
  p["input_path"] = local ? value("input") : "";
  p["output_path"] = value("output");
  p["clip_args"] = local ? value("clip_args") : "";
  p["fps"] = value("fps", "15");
  p["height"] = value("res", "480");
  p["scale_algo"] = value("scale", "lanczos");
  p["colors"] = value("colors", "256");
  p["dither"] = dither;
  // ffmpeg's GIF muxer plays once for -1 and repeats forever for 0.
  p["loop_arg"] = pairs.contains("loop") && value("loop") == "0" ? "-loop -1" : "-loop 0";
  p["alpha_arg"] = pairs.contains("alpha") && value("alpha") == "1" ? "alpha_threshold=128" : "";
  p["optimize"] = value("optimize", "-O2");
  p["lossy"] = value("lossy", "0");
  p["size_limit_mb"] = value("sizelimit", "0");
  p["speed"] = value("speed", "1");
  p["direction"] = value("direction", "forward");
  p["palette"] = value("palette", "global");
  p["crop"] = value("crop");
  return p;
}

Json image_params_from_pairs(const Json& pairs) {
  Json p = Json::object();
  p["input_paths"] = Json::array({pair_value(pairs, "input")});
  p["output_path"] = pair_value(pairs, "output");
  p["container"] = pair_value(pairs, "container", "jpeg");
  for (const auto& [key, value] : pairs.items())
    if (key != "input" && key != "output" && key != "container") p[key] = value;
  return p;
}

std::optional<std::string> quoted_output_path(std::string_view fetch_command) {
  // An empty path (-o "") does not match, so it reads as missing.
  static const Regex output(R"re(-o\s+"([^"]+)")re");
  auto m = output.search(fetch_command);
  if (!m) return std::nullopt;
  return m->str(1);
}

std::string folder_part(std::string_view path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string gif_title_stem(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  // Going byte by byte keeps UTF-8 intact, as the replaced characters are all ASCII: "a/b: c?"
  // becomes "a_b_ c_".
  for (char c : without_invisible_format_characters(title))
    out += std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos ? c : '_';
  return trim_unicode(out);
}

}  // namespace vesk::jobs
