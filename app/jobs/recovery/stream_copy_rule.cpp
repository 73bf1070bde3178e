// The stream-copy rule: a copied stream that the output container refused is
// re-encoded (H.264 4:2:0 and AAC, or VP9 4:2:0 and Opus for WebM). ffmpeg
// names only the first stream it refuses, so the worker may apply it twice.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/jobs/recovery/encoder_recovery.h"

namespace vesk::jobs {
namespace {

bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

std::string joined(const ArgList& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// The file-name extension of a path, lower-cased, without its dot ("" when
// the name has none or is a dot file).
std::string path_extension(const std::string& path) {
  std::string_view name = path;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return "";
  return to_lower_ascii(name.substr(dot + 1));
}

// The output format: the last "-f" after the last "-i" (an input's "-f"
// describes that input), else the output's extension.
std::string output_format(const ArgList& cmd) {
  size_t from = 0;
  for (size_t i = 0; i + 1 < cmd.size(); ++i)
    if (cmd[i] == "-i") from = i + 2;
  std::optional<std::string> fmt;
  for (size_t i = from; i + 1 < cmd.size(); ++i)
    if (cmd[i] == "-f") fmt = cmd[i + 1];
  return fmt ? to_lower_ascii(*fmt) : path_extension(cmd.back());
}

// The codecs the refusal names, and the kind of every codec the stream lines list.
std::set<std::string> named_codecs(const std::string& text) {
  static const Regex no_tag("could not find tag for codec ([a-z0-9_]+)");
  static const Regex mp4_only("\\] ([a-z0-9_]+) only supported in mp4");
  std::set<std::string> named;
  for (const Regex* re : {&no_tag, &mp4_only})
    for (const RegexMatch& m : re->find_all(text)) named.insert(m.str(1));
  return named;
}

std::map<std::string, char> listed_streams(const std::string& text) {
  static const Regex stream_line("stream #\\d+:\\d+.*?: (video|audio): ([a-z0-9_]+)");
  std::map<std::string, char> streams;
  for (const RegexMatch& m : stream_line.find_all(text)) streams[m.str(2)] = m.view(1) == "video" ? 'v' : 'a';
  return streams;
}

std::set<char> refused_kinds(const std::string& text) {
  static const std::set<std::string> webm_ok = {"vp8", "vp9", "av1", "vorbis", "opus"};
  std::set<char> refused;
  std::map<std::string, char> streams = listed_streams(text);
  if (has(text, "allow_raw_vfw")) {
    refused = {'v'};
  } else if (has(text, "only vp8 or vp9 or av1 video")) {
    for (const auto& [codec, kind] : streams)
      if (!webm_ok.count(codec)) refused.insert(kind);
  } else {
    for (const std::string& codec : named_codecs(text))
      if (auto it = streams.find(codec); it != streams.end()) refused.insert(it->second);
  }
  if (refused.empty()) refused = {'v', 'a'};
  return refused;
}

ArgList replacement(char kind, bool webm) {
  if (kind == 'v') return {webm ? "libvpx-vp9" : "libx264", "-pix_fmt", "yuv420p"};
  return {webm ? "libopus" : "aac"};
}

// The "copy" values of `cmd`: those of one kind of stream (with the kind,
// highest place first) and those of the options that copy every stream.
struct Copies {
  std::vector<std::pair<size_t, char>> explicit_copies;
  std::set<char> explicit_kinds;
  std::vector<size_t> generic;  // ascending
};

Copies copies_of(const ArgList& cmd) {
  static const std::pair<std::string_view, char> kKindOptions[] = {
      {"-c:v", 'v'}, {"-vcodec", 'v'}, {"-c:a", 'a'}, {"-acodec", 'a'}};
  Copies c;
  for (const auto& [option, kind] : kKindOptions)
    for (size_t i = 0; i + 1 < cmd.size(); ++i)
      if (cmd[i] == option && cmd[i + 1] == "copy") {
        c.explicit_copies.emplace_back(i + 1, kind);
        c.explicit_kinds.insert(kind);
      }
  std::sort(c.explicit_copies.begin(), c.explicit_copies.end(), [](const auto& a, const auto& b) { return a > b; });
  for (size_t i = 0; i + 1 < cmd.size(); ++i)
    if ((cmd[i] == "-c" || cmd[i] == "-codec") && cmd[i + 1] == "copy") c.generic.push_back(i + 1);
  return c;
}

}  // namespace

std::optional<ArgList> stream_copy_reencode_args(const ArgList& cmd, const ArgList& lines_lower) {
  const Copies copies = copies_of(cmd);
  if (copies.explicit_copies.empty() && copies.generic.empty()) return std::nullopt;
  const std::string text = joined(lines_lower);
  if (!has(text, "only vp8 or vp9 or av1 video") && !has(text, "allow_raw_vfw") && named_codecs(text).empty())
    return std::nullopt;
  const std::set<char> refused = refused_kinds(text);
  const bool webm = output_format(cmd) == "webm";

  ArgList out = cmd;
  size_t grown_before_generic = 0;                          // tokens added in front of the last generic copy
  for (const auto& [pos, kind] : copies.explicit_copies) {  // from the end, so lower places stay valid
    if (!refused.count(kind)) continue;
    ArgList tokens = replacement(kind, webm);
    out.erase(out.begin() + static_cast<long>(pos));
    out.insert(out.begin() + static_cast<long>(pos), tokens.begin(), tokens.end());
    if (!copies.generic.empty() && pos < copies.generic.back()) grown_before_generic += tokens.size() - 1;
  }
  if (!copies.generic.empty()) {
    ArgList extra;
    for (char kind : {'v', 'a'}) {
      if (!refused.count(kind) || copies.explicit_kinds.count(kind)) continue;
      extra.push_back(std::string("-c:") + kind);
      ArgList tokens = replacement(kind, webm);
      extra.insert(extra.end(), tokens.begin(), tokens.end());
    }
    out.insert(out.begin() + static_cast<long>(copies.generic.back() + grown_before_generic + 1), extra.begin(),
               extra.end());
  }
  if (out == cmd) return std::nullopt;
  return out;
}

}  // namespace vesk::jobs
