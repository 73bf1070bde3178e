#include "app/sites/subtitle_sidecar.h"

#include <algorithm>
#include <optional>

#include "app/core/text.h"

namespace vesk {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const std::set<std::string, std::less<>>& sidecar_text_codecs() {
  static const std::set<std::string, std::less<>> codecs = {"subrip", "srt",      "ass", "ssa",
                                                            "webvtt", "mov_text", "text"};
  return codecs;
}

std::string sidecar_language_label(std::string_view language) {
  std::string label;
  for (char c : language) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) label += c;
  }
  return label;
}

namespace {

using StreamList = std::vector<const SubtitleStreamEntry*>;

// Where the maps of a trailing "-map ... -c:s srt <file>.srt" begin; nothing
// when the command does not end so, or has no map there.
std::optional<size_t> sidecar_maps_start(const std::vector<std::string>& args) {
  const size_t n = args.size();
  if (n < 4 || !ends_with(to_lower_ascii(args[n - 1]), ".srt") || args[n - 3] != "-c:s" || args[n - 2] != "srt")
    return std::nullopt;
  size_t start = n - 3;
  while (start >= 2 && args[start - 2] == "-map") start -= 2;
  if (start == n - 3) return std::nullopt;
  return start;
}

// Adds the text streams one map value selects: "0:s" all of them, a language
// map those of its language, "0:s:<n>" the n-th subtitle stream when it is
// text. True for a language map.
bool add_selected(std::string value, const std::vector<SubtitleStreamEntry>& streams, const StreamList& texts,
                  StreamList& chosen) {
  value.erase(value.find_last_not_of('?') + 1);
  if (value == "0:s") {
    chosen.insert(chosen.end(), texts.begin(), texts.end());
    return false;
  }
  if (starts_with(value, kSubtitleLanguageMapPrefix)) {
    std::string language = to_lower_ascii(value.substr(kSubtitleLanguageMapPrefix.size()));
    for (const auto* s : texts)
      if (s->language == language) chosen.push_back(s);
    return true;
  }
  if (starts_with(value, "0:s:") && all_digits(value.substr(4)) && value.size() - 4 <= 9) {
    size_t position = std::stoul(value.substr(4));
    if (position < streams.size() && std::find(texts.begin(), texts.end(), &streams[position]) != texts.end())
      chosen.push_back(&streams[position]);
  }
  return false;
}

// The text streams the maps select, each once, in the order first met; all
// text streams when only language maps were given and none matched.
StreamList selected_streams(const std::vector<std::string>& args, size_t start,
                            const std::vector<SubtitleStreamEntry>& streams) {
  StreamList texts;
  for (const auto& s : streams)
    if (sidecar_text_codecs().contains(s.codec)) texts.push_back(&s);
  StreamList chosen;
  bool any_language_map = false;
  for (size_t i = start + 1; i < args.size() - 3; i += 2)
    any_language_map = add_selected(args[i], streams, texts, chosen) || any_language_map;
  if (chosen.empty() && any_language_map) chosen = texts;

  StreamList unique;
  for (const auto* s : chosen) {
    bool seen = std::any_of(unique.begin(), unique.end(), [&](const auto* u) { return u->index == s->index; });
    if (!seen) unique.push_back(s);
  }
  return unique;
}

}  // namespace

std::vector<std::string> expand_subtitle_sidecar(const std::vector<std::string>& args,
                                                 const std::vector<SubtitleStreamEntry>& streams) {
  std::optional<size_t> start = sidecar_maps_start(args);
  if (!start) return args;
  StreamList unique = selected_streams(args, *start, streams);

  const std::string base = args.back().substr(0, args.back().size() - 4);
  std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(*start));
  std::set<std::string> used;
  for (size_t k = 0; k < unique.size(); ++k) {
    std::string suffix;
    if (unique.size() != 1) {
      std::string label = sidecar_language_label(unique[k]->language);
      suffix = "." + (label.empty() ? std::to_string(k + 1) : label);
    }
    if (used.contains(suffix)) suffix += "." + std::to_string(k + 1);
    used.insert(suffix);
    out.insert(out.end(), {"-map", "0:" + std::to_string(unique[k]->index), "-c:s", "srt", base + suffix + ".srt"});
  }
  return out;
}

}  // namespace vesk
