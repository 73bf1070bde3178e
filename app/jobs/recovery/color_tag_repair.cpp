/*
 * Matches the scaler's refusal in ffmpeg's output, turns its four captured fields into a filter
 * text and splices that into a copy of the failed command. The matching runs twice: first without
 * stream tags, so a run with nothing to repair returns before its input is probed, then with the
 * probed tags.
 */
#include "app/jobs/recovery/color_tag_repair.h"

#include <algorithm>

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/info/probing/color_tags.h"

namespace vesk::jobs {
namespace {

std::string joined(const ArgList& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// The first input, without the double quotes around it; "" when none.
std::string first_input(const ArgList& cmd) {
  for (size_t i = 0; i + 1 < cmd.size(); ++i) {
    if (cmd[i] != "-i") continue;
    const std::string& path = cmd[i + 1];
    size_t first = path.find_first_not_of('"');
    if (first == std::string::npos) return "";
    // For "a.mp4" in quotes, first is 1 and the last other character is at 5, so the length is 5 -
    // 1 + 1 = 5.
    return path.substr(first, path.find_last_not_of('"') - first + 1);
  }
  return "";
}

}  // namespace

std::optional<std::string> invalid_color_setparams(const ArgList& lines_lower, const Json& stream_tags) {
  static const Regex refusal(
      R"(\[swscaler @[^\]]*\] unsupported input[^:]*: fmt:(\S+) csp:(\S+) prim:(\S+) trc:(\S+) ->)");
  std::string text = joined(lines_lower);
  std::optional<RegexMatch> m = refusal.search(text);
  if (!m) return std::nullopt;
  return color_tags_setparams(m->str(1), m->str(2), m->str(3), m->str(4), stream_tags);
}

std::optional<ArgList> invalid_color_tags_fix_args(const ArgList& cmd, const ArgList& lines_lower) {
  if (cmd.empty() || std::find(cmd.begin(), cmd.end(), "-filter_complex") != cmd.end()) return std::nullopt;
  if (!invalid_color_setparams(lines_lower)) return std::nullopt;
  std::string source = first_input(cmd);
  Json tags = source.empty() ? Json::object() : stream_color_tags(source);
  std::string repair = invalid_color_setparams(lines_lower, tags).value_or("");

  ArgList out = cmd;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != "-vf" && out[i] != "-filter:v") continue;
    if (starts_with(out[i + 1], "setparams=")) return std::nullopt;  // repaired already: no endless retry
    // A filter chain runs left to right, so the tags must change before a later scaler sees the
    // frames.
    out[i + 1] = repair + "," + out[i + 1];
    return out;
  }
  // The output is the last argument and must stay there; the empty check above keeps end() - 1
  // valid.
  out.insert(out.end() - 1, {"-vf", repair});
  return out;
}

}  // namespace vesk::jobs
