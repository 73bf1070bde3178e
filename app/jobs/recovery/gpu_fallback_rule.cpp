// The GPU-encoder rule: a run whose hardware video encoder reported an error
// is rebuilt for the matching software encoder, with the hardware quality,
// presets and pixel formats turned into their software equivalents and the
// hardware-only rate-control options left out.
#include <charconv>
#include <cmath>
#include <string_view>

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/jobs/recovery/encoder_recovery.h"

namespace vesk::jobs {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

bool is_one_of(std::string_view token, std::initializer_list<std::string_view> options) {
  for (std::string_view o : options)
    if (token == o) return true;
  return false;
}

const Table& x26x_presets() {
  static const Table table = {{"p1", "veryfast"},     {"p2", "faster"},   {"p3", "fast"},     {"p4", "medium"},
                              {"p5", "slow"},         {"p6", "slower"},   {"p7", "veryslow"}, {"speed", "fast"},
                              {"balanced", "medium"}, {"quality", "slow"}};
  return table;
}

const Table& svt_presets() {
  static const Table table = {
      {"p1", "10"},     {"p2", "10"},    {"p3", "10"},      {"p4", "8"},      {"p5", "6"},           {"p6", "5"},
      {"p7", "4"},      {"speed", "10"}, {"balanced", "8"}, {"quality", "6"}, {"high_quality", "4"}, {"veryfast", "10"},
      {"faster", "10"}, {"fast", "10"},  {"medium", "8"},   {"slow", "6"},    {"slower", "5"},       {"veryslow", "4"}};
  return table;
}

std::string mapped(const Table& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? key : it->second;
}

std::string software_pix_fmt(const std::string& fmt) {
  static const Table table = {{"nv12", "yuv420p"}, {"p010le", "yuv420p10le"}};
  return mapped(table, fmt);
}

// An AMF AV1 quantiser (0..255) on the SVT-AV1 rate-factor scale (0..63);
// nothing for a value that is not a whole number.
std::optional<std::string> svt_crf_of_amf_quality(const std::string& quality) {
  std::string text = trim(quality);
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  long long q = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  double crf = std::round(static_cast<double>(q) * 63.0 / 255.0);
  return std::to_string(static_cast<long long>(std::clamp(crf, 0.0, 63.0)));
}

// A "-vf" value with every "format=" list mapped to software pixel formats.
std::string software_filter_formats(const std::string& filters) {
  static const Regex format_list("format=([a-z0-9_|]+)");
  return format_list.replace(filters, [](const RegexMatch& m) {
    std::string out = "format=";
    std::string_view names = m.view(1);
    size_t start = 0;
    while (true) {
      size_t bar = names.find('|', start);
      out += software_pix_fmt(std::string(names.substr(start, bar - start)));
      if (bar == std::string_view::npos) break;
      out += '|';
      start = bar + 1;
    }
    return out;
  });
}

// The profile survives only for 8-bit 4:2:0 (libx264 refuses, say, "high" on
// 4:4:4 input, which NVENC takes by moving to High 4:4:4 by itself).
void fit_profile(ArgList& out, bool ten_bit_or_444) {
  for (size_t j = 0; j + 1 < out.size(); ++j) {
    if (out[j] != "-profile:v") continue;
    if (ten_bit_or_444) out.erase(out.begin() + static_cast<long>(j), out.begin() + static_cast<long>(j) + 2);
    else if (out[j + 1] == "constrained_baseline") out[j + 1] = "baseline";
    return;
  }
}

// The option at `i` with its value, as the software encoder takes it
// (appended to `out`, or dropped); how many tokens it used, 0 when the
// option is none of the hardware ones.
size_t rebuilt_option(const ArgList& cmd, size_t i, bool av1, ArgList& out, bool& ten_bit_or_444) {
  if (i + 1 >= cmd.size()) return 0;
  const std::string& tok = cmd[i];
  const std::string& value = cmd[i + 1];
  if (is_one_of(tok, {"-rc", "-cq", "-qp_i", "-qp_p", "-qp_b", "-global_quality"}) || (tok == "-b:v" && value == "0"))
    return 2;
  if (tok == "-preset") {
    out.insert(out.end(), {"-preset", mapped(av1 ? svt_presets() : x26x_presets(), value)});
    return 2;
  }
  if (tok == "-pix_fmt") {
    std::string fmt = software_pix_fmt(value);
    ten_bit_or_444 = ten_bit_or_444 || fmt != "yuv420p";
    out.insert(out.end(), {"-pix_fmt", fmt});
    return 2;
  }
  if (tok == "-vf" && has(value, "format=")) {
    static const Regex deep_format("format=[a-z0-9_|]*(10|12|16|444|422)");
    std::string filters = software_filter_formats(value);
    ten_bit_or_444 = ten_bit_or_444 || deep_format.contains(filters);
    out.insert(out.end(), {"-vf", filters});
    return 2;
  }
  return 0;
}

}  // namespace

const std::map<std::string, std::string>& gpu_software() {
  static const std::map<std::string, std::string> table = {
      {"h264_nvenc", "libx264"},  {"h264_amf", "libx264"},  {"h264_qsv", "libx264"},
      {"hevc_nvenc", "libx265"},  {"hevc_amf", "libx265"},  {"hevc_qsv", "libx265"},
      {"av1_nvenc", "libsvtav1"}, {"av1_amf", "libsvtav1"}, {"av1_qsv", "libsvtav1"}};
  return table;
}

std::pair<std::optional<std::string>, std::optional<size_t>> gpu_encoder_of(const ArgList& cmd) {
  std::pair<std::optional<std::string>, std::optional<size_t>> found;
  for (size_t i = 0; i + 1 < cmd.size(); ++i)
    if ((cmd[i] == "-c:v" || cmd[i] == "-vcodec") && gpu_software().count(cmd[i + 1])) found = {cmd[i + 1], i + 1};
  return found;
}

std::optional<std::string> gpu_encoder_failure_line(const std::string& enc, const ArgList& lines_lower) {
  const std::string marks[] = {"/" + enc + " @", "[" + enc + " @", "enc:" + enc + " @"};
  for (const auto& line : lines_lower) {
    bool marked = false;
    for (const auto& m : marks) marked = marked || has(line, m);
    if (marked && (has(line, "error") || has(line, "could not"))) return line;
  }
  return std::nullopt;
}

std::optional<ArgList> gpu_encoder_cpu_fallback_args(const ArgList& cmd, const ArgList& lines_lower) {
  auto [enc, enc_idx] = gpu_encoder_of(cmd);
  if (!enc || !gpu_encoder_failure_line(*enc, lines_lower)) return std::nullopt;
  std::optional<std::string> quality;
  for (size_t i = 0; i + 1 < cmd.size(); ++i)
    if (is_one_of(cmd[i], {"-cq", "-qp_i", "-global_quality"})) quality = cmd[i + 1];

  ArgList out;
  bool ten_bit_or_444 = false;
  for (size_t i = 0; i < cmd.size();) {
    if (i == *enc_idx) {
      out.push_back(gpu_software().at(*enc));
      std::optional<std::string> crf = quality;
      if (quality && *enc == "av1_amf") crf = svt_crf_of_amf_quality(*quality);
      if (crf) out.insert(out.end(), {"-crf", *crf});
      i += 1;
    } else if (size_t used = rebuilt_option(cmd, i, starts_with(*enc, "av1_"), out, ten_bit_or_444)) {
      i += used;
    } else {
      out.push_back(cmd[i]);
      i += 1;
    }
  }
  fit_profile(out, ten_bit_or_444);
  return out;
}

}  // namespace vesk::jobs
