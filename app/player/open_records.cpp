#include "app/player/open_records.h"

#include <algorithm>
#include <vector>

#include "app/core/regex.h"

namespace vesk::player {
namespace {

bool flag_of(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

std::string text_of(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

int video_index_of(const Json& params) {
  if (!params.is_object()) return 1;
  auto it = params.find("video_index");
  if (it == params.end() || !it->is_number_integer()) return 1;
  const long long value = it->get<long long>();
  return value >= 1 && value <= 1000000 ? static_cast<int>(value) : 1;
}

std::optional<std::string> selection_item(const std::string& source, int index) {
  if (source.find(kSelectionSeparator) == std::string::npos) return source;
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t at = source.find(kSelectionSeparator, start);
    std::string item =
        trimmed(std::string_view(source).substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (!item.empty()) items.push_back(std::move(item));
    if (at == std::string::npos) break;
    start = at + kSelectionSeparator.size();
  }
  if (index < 1 || static_cast<size_t>(index) > items.size()) return std::nullopt;
  return items[static_cast<size_t>(index) - 1];
}

std::string mpv_kv_value(std::string_view value) {
  return "%" + std::to_string(value.size()) + "%" + std::string(value);
}

std::string audio_group_key(const std::string& label) {
  static const Regex pattern(R"(^(\S+)-\d+\s*-\s*audio only)");
  if (auto m = pattern.search(label)) return m->str(1);
  return label;
}

Json filter_link_audio_tracks(const Json& tracks, const std::string& source) {
  if (!source.starts_with("http") || !tracks.is_object()) return tracks;
  auto audio = tracks.find("audio");
  if (audio == tracks.end() || !audio->is_array() || audio->size() <= 1) return tracks;
  std::vector<std::pair<std::string, std::vector<Json>>> groups;
  for (const Json& entry : *audio) {
    std::string label = text_of(entry, "label");
    const std::string key = audio_group_key(label.empty() ? text_of(entry, "id") : label);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (group == groups.end()) group = groups.insert(groups.end(), {key, {}});
    group->second.push_back(entry);
  }
  const std::vector<Json>* chosen = nullptr;
  for (const auto& [key, entries] : groups) {
    if (std::any_of(entries.begin(), entries.end(),
                    [](const Json& e) { return flag_of(e, "selected") || flag_of(e, "default"); })) {
      chosen = &entries;
      break;
    }
  }
  if (!chosen) {
    for (const auto& [key, entries] : groups)
      if (!chosen || entries.size() > chosen->size()) chosen = &entries;
  }
  Json filtered = tracks;
  filtered["audio"] = Json(*chosen);
  return filtered;
}

}  // namespace vesk::player
