/*
 * Reads the JSON map of a GIF request into a GifParams, filling in defaults and refusing values
 * outside a narrow grammar. read_gif_params fetches each value through text_of, integer_of or
 * double_of, then passes the texts to a reader that checks the whole text and returns it in a
 * normal form; speed, direction and crop go as raw JSON to their own readers. A refused value
 * throws GifParamError, so no partly filled result is returned. clip_start and clip_length later
 * work on the option and value pairs that read_clip_args accepted.
 */
#include "app/gif/gif_params.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/core/number_text.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/sites/command_tokenizers.h"

namespace vesk::gif {

namespace {

// An absent key and an explicit null look the same to the callers. The null is static so that the
// returned reference stays valid.
const Json& member(const Json& params, const char* key) {
  static const Json kNull = nullptr;
  auto it = params.find(key);
  return it == params.end() ? kNull : *it;
}

std::string text_of(const Json& params, const char* key, const char* fallback) {
  const Json& v = member(params, key);
  if (v.is_null()) return fallback;
  if (v.is_string()) return v.get<std::string>();
  // Whole numbers are accepted as text, so 5 reads as "5". Fractions, booleans, lists and maps are
  // refused.
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  throw GifParamError(std::string(key) + " must be a text");
}

// A number truncated toward zero, or a text holding a whole number.
int integer_of(const Json& params, const char* key, int fallback) {
  const Json& v = member(params, key);
  if (v.is_null()) return fallback;
  std::optional<double> n;
  if (v.is_number()) n = std::trunc(v.get<double>());
  else if (v.is_string())
    if (auto w = parse_whole_number_text(v.get<std::string>())) n = static_cast<double>(*w);
  if (!n || !std::isfinite(*n)) throw GifParamError(std::string(key) + " must be a whole number");
  // The clamp comes before the cast because converting a double outside the range of int is
  // undefined: 1e12 becomes 1000000000.
  return static_cast<int>(std::clamp(*n, -1e9, 1e9));
}

double double_of(const Json& params, const char* key) {
  const Json& v = member(params, key);
  if (v.is_null()) return 0;
  std::optional<double> n;
  if (v.is_number()) n = v.get<double>();
  else if (v.is_string()) n = parse_number_text(v.get<std::string>());
  if (!n || std::isnan(*n)) throw GifParamError(std::string(key) + " must be a number");
  return *n;
}

// Marked noreturn and always throwing, so callers can use a match or token right after the check
// without an else branch.
[[noreturn]] void refuse(const char* key, const std::string& value, const char* what) {
  throw GifParamError(std::string("Refused ") + key + " \"" + value + "\": " + what);
}

std::vector<std::string> read_clip_args(const std::string& text) {
  std::vector<std::string> tokens;
  try {
    tokens = parse_args_posix(text);
  } catch (const std::exception&) {
    refuse("clip_args", text, "only -ss, -t and -to with a time are accepted");
  }
  // An even count guarantees that tokens[i + 1] exists in the loop below and that options and
  // values alternate.
  if (tokens.size() % 2 != 0) refuse("clip_args", text, "only -ss, -t and -to with a time are accepted");
  for (size_t i = 0; i < tokens.size(); i += 2) {
    const std::string& opt = tokens[i];
    if ((opt != "-ss" && opt != "-t" && opt != "-to") || !time_value(tokens[i + 1]))
      refuse("clip_args", text, "only -ss, -t and -to with a time are accepted");
  }
  return tokens;
}

std::vector<std::string> read_loop(const std::string& text) {
  static const Regex loop(R"(\s*-loop\s+(-?\d{1,5})\s*)");
  auto m = loop.full_match(text);
  if (!m) refuse("loop_arg", text, "expected -loop and a whole number");
  return {"-loop", m->str(1)};
}

// The name is pasted into the scale filter's text, where a colon or comma would start another
// option or filter, so each part must be a known flag. "lanczos+accurate_rnd" is checked as two
// names; an empty part, as in "lanczos+", is refused.
std::string read_scale_algo(const std::string& text) {
  static const std::set<std::string> kFlags = {
      "fast_bilinear",   "bilinear",        "bicubic", "experimental", "neighbor", "area",
      "bicublin",        "gauss",           "sinc",    "lanczos",      "spline",   "accurate_rnd",
      "full_chroma_int", "full_chroma_inp", "bitexact"};
  std::string algo = trim(text);
  size_t start = 0;
  for (;;) {
    size_t plus = algo.find('+', start);
    std::string flag = algo.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (!kFlags.contains(flag)) refuse("scale_algo", text, "not a scaler name");
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return algo;
}

std::string read_dither(const std::string& text) {
  static const Regex dither(
      R"(\s*(dither=(?:bayer|heckbert|floyd_steinberg|sierra2|sierra2_4a|sierra3|burkes|atkinson|none)(?::bayer_scale=[0-5])?)\s*)");
  auto m = dither.full_match(text);
  if (!m) refuse("dither", text, "not a dither method of the palette mapping");
  // The dither= prefix is kept because build_paletteuse_filter inserts the option as it stands;
  // only the outer spaces are dropped.
  return m->str(1);
}

std::string read_alpha(const std::string& text) {
  static const Regex alpha(R"(\s*-?-?alpha_threshold[= ](\d{1,3})\s*)");
  if (trim(text).empty()) return "";
  auto m = alpha.full_match(text);
  // The pattern allows at most three digits, so stoi cannot overflow, and 256 to 999 are refused
  // by the comparison.
  if (!m || std::stoi(m->str(1)) > 255) refuse("alpha_arg", text, "expected alpha_threshold and a value 0-255");
  return "alpha_threshold=" + m->str(1);
}

// Empty text is accepted and stays empty, whereas an absent key becomes -O2 in read_gif_params.
std::string read_optimize(const std::string& text) {
  std::string level = trim(text);
  if (level != "" && level != "-O1" && level != "-O2" && level != "-O3")
    refuse("optimize", text, "expected -O1, -O2, -O3 or nothing");
  return level;
}

}  // namespace

// Accepts plain seconds or a clock form: "90.5" is 90.5, "2:30" is 150 and "1:02:03.5" is 3723.5.
// Signs and unit suffixes match neither pattern and give no value.
std::optional<double> time_value(const std::string& text) {
  static const Regex seconds(R"((\d+(?:\.\d*)?))");
  static const Regex clock(R"((?:(\d+):)?(\d+):(\d+(?:\.\d*)?))");
  if (auto m = seconds.full_match(text)) return parse_number_text(m->str(1));
  if (auto m = clock.full_match(text)) {
    double h = m->view(1).empty() ? 0 : parse_number_text(m->str(1)).value_or(0);
    return h * 3600 + parse_number_text(m->str(2)).value_or(0) * 60 + parse_number_text(m->str(3)).value_or(0);
  }
  return std::nullopt;
}

namespace {

std::optional<double> option_time(const std::vector<std::string>& args, const char* option) {
  // Steps by two, so a value is never compared as an option name; this needs the strict pairs from
  // read_clip_args.
  for (size_t i = 0; i + 1 < args.size(); i += 2)
    if (args[i] == option) return time_value(args[i + 1]);
  return std::nullopt;
}

}  // namespace

std::optional<double> clip_length(const std::vector<std::string>& clip_args) {
  if (auto t = option_time(clip_args, "-t")) return t;
  // -to is an end position, so the start is subtracted: -ss 10 -to 25 lasts 15 seconds, and an end
  // before the start gives 0. An explicit -t takes precedence.
  if (auto to = option_time(clip_args, "-to")) return std::max(0.0, *to - clip_start(clip_args));
  return std::nullopt;
}

double clip_start(const std::vector<std::string>& clip_args) { return option_time(clip_args, "-ss").value_or(0); }

// Default texts pass through the same readers as given ones, so a changed default must also fit
// its reader's grammar.
GifParams read_gif_params(const Json& params) {
  if (!params.is_object()) throw GifParamError("gif_params must be a map");
  GifParams p;
  p.input_path = text_of(params, "input_path", "");
  p.output_path = text_of(params, "output_path", "");
  p.clip_args = read_clip_args(text_of(params, "clip_args", ""));
  p.fps = integer_of(params, "fps", 15);
  p.height = integer_of(params, "height", 480);
  p.scale_algo = read_scale_algo(text_of(params, "scale_algo", "lanczos"));
  // Out-of-range counts are adjusted, not refused: 300 becomes 256 and 0 becomes 2.
  p.colors = std::clamp(integer_of(params, "colors", 256), 2, 256);
  p.dither = read_dither(text_of(params, "dither", "dither=sierra2_4a"));
  p.loop_args = read_loop(text_of(params, "loop_arg", "-loop 0"));
  p.alpha_option = read_alpha(text_of(params, "alpha_arg", ""));
  p.optimize = read_optimize(text_of(params, "optimize", "-O2"));
  p.lossy = std::clamp(integer_of(params, "lossy", 0), 0, 10000);
  p.size_limit_mb = double_of(params, "size_limit_mb");
  p.speed = gif_speed_value(member(params, "speed"));
  p.direction = gif_direction_value(member(params, "direction"));
  p.crop = gif_crop_value(member(params, "crop"));
  // Comparing the JSON value directly means an absent key or another type gives false without an
  // error.
  p.palette_per_frame = member(params, "palette") == "frame";
  if (p.input_path.empty()) throw GifParamError("No input file given");
  if (p.output_path.empty()) throw GifParamError("No output file given");
  return p;
}

}  // namespace vesk::gif
