#include "app/sites/subtitle_sidecar.h"

#include <algorithm>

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

std::vector<std::string> expand_subtitle_sidecar(const std::vector<std::string>& args,
                                                 const std::vector<SubtitleStreamEntry>& streams) {
  const size_t n = args.size();
  if (n < 4 || !ends_with(to_lower_ascii(args[n - 1]), ".srt") || args[n - 3] != "-c:s" || args[n - 2] != "srt") {
    return args;
  }
  size_t start = n - 3;
  while (start >= 2 && args[start - 2] == "-map") start -= 2;
  if (start == n - 3) return args;

  std::vector<const SubtitleStreamEntry*> texts;
  for (const auto& s : streams) {
    if (sidecar_text_codecs().contains(s.codec)) texts.push_back(&s);
  }
  auto is_text = [&](const SubtitleStreamEntry* s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };

  std::vector<const SubtitleStreamEntry*> chosen;
  bool any_language_map = false;
  for (size_t i = start + 1; i < n - 3; i += 2) {
    std::string value = args[i];
    value.erase(value.find_last_not_of('?') + 1);
    if (value == "0:s") {
      chosen.insert(chosen.end(), texts.begin(), texts.end());
    } else if (starts_with(value, kSubtitleLanguageMapPrefix)) {
      any_language_map = true;
      std::string language = to_lower_ascii(value.substr(kSubtitleLanguageMapPrefix.size()));
      for (const auto* s : texts) {
        if (s->language == language) chosen.push_back(s);
      }
    } else if (starts_with(value, "0:s:") && all_digits(value.substr(4))) {
      std::string digits = value.substr(4);
      if (digits.size() <= 9) {
        size_t position = std::stoul(digits);
        if (position < streams.size() && is_text(&streams[position])) chosen.push_back(&streams[position]);
      }
    }
  }
  if (chosen.empty() && any_language_map) chosen = texts;

  std::vector<const SubtitleStreamEntry*> unique;
  for (const auto* s : chosen) {
    bool seen = std::any_of(unique.begin(), unique.end(), [&](const auto* u) { return u->index == s->index; });
    if (!seen) unique.push_back(s);
  }

  const std::string base = args[n - 1].substr(0, args[n - 1].size() - 4);
  std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(start));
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
