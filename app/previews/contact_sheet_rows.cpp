/*
 * Each line builder reads the fields of a JSON record, turns them into short texts and collects
 * the non-empty ones in a vector, which joined() makes into the line; an absent fact therefore
 * leaves no stray separator. The two group builders share group_tracks and hand it one function
 * for a track's group label and one for its item text. What counts as absent is decided by
 * sheet_value_empty, so a numeric zero is left out just like a missing field.
 */
#include "app/previews/contact_sheet_rows.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "app/core/json_values.h"
#include "app/core/unicode_text.h"
#include "app/info/labels/media_labels_audio.h"
#include "app/info/labels/media_labels_geometry.h"
#include "app/previews/contact_sheet_values.h"

namespace vesk {

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += kSheetSeparator;
    out += p;
  }
  return out;
}

// Takes both forms of "unknown" used here, no value and an empty string, so callers can pass the
// result of text_of or of an optional piece without testing it.
void add(std::vector<std::string>& parts, const std::optional<std::string>& piece) {
  if (piece && !piece->empty()) parts.push_back(*piece);
}

std::string text_of(const Json& record, const char* key) {
  const Json& v = json_member(record, key);
  return sheet_value_empty(v) ? std::string() : json_as_text(v);
}

std::optional<std::string> modified_piece(const Json& modified_at) {
  if (sheet_value_empty(modified_at)) return std::nullopt;
  auto seconds = json_number_value(modified_at);
  // The bound keeps the conversion to time_t within range, and the finite test keeps out NaN,
  // which would pass the comparison. Flooring sends -0.5 to -1, the second before the epoch,
  // rather than to 0.
  if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e15) return std::nullopt;
  auto t = static_cast<time_t>(std::floor(*seconds));
  struct tm local {};
  // localtime_r fills the caller's struct instead of a shared static one, so calls on several
  // threads do not disturb each other.
  if (!localtime_r(&t, &local)) return std::nullopt;
  char buf[64];
  if (std::strftime(buf, sizeof buf, "Modified %d %b %Y", &local) == 0) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> colour_piece(const Json& v) {
  std::string primaries = text_of(v, "colorPrimaries");
  std::string hdr = text_of(v, "hdr");
  if (primaries.empty() && hdr.empty()) return std::nullopt;
  static const std::map<std::string, std::string, std::less<>> kLabels{
      {"bt709", "BT.709"},    {"bt2020", "BT.2020"}, {"smpte432", "Display P3"}, {"smpte432-1", "Display P3"},
      {"smpte431", "DCI-P3"}, {"bt470bg", "BT.601"}, {"smpte170m", "BT.601"}};
  std::string label;
  if (!primaries.empty()) {
    // The lookup ignores case and an unlisted name is shown in capitals: "BT2020" becomes
    // "BT.2020", while "film" becomes "FILM". With an hdr text of "HDR10" the first gives "BT.2020
    // HDR10"; without primaries the hdr text stands alone.
    auto it = kLabels.find(to_lower_unicode(primaries));
    label = it != kLabels.end() ? it->second : to_upper_unicode(primaries);
  }
  if (!label.empty() && !hdr.empty()) return label + " " + hdr;
  return label.empty() ? hdr : label;
}

std::optional<std::string> frame_rate_piece(const Json& v) {
  const Json& rate = json_member(v, "frameRate");
  if (sheet_value_empty(rate)) return std::nullopt;
  std::string text = rate.is_number() ? json_as_text(Json(json_number_value(rate).value_or(0))) : json_as_text(rate);
  text += " fps";
  std::string mode = text_of(v, "frameRateMode");
  if (!mode.empty()) text += " (" + mode + ")";
  return text;
}

// A label in the record wins over one derived from codec and profile; with neither label nor codec
// the name is empty.
std::string audio_format_name(const Json& a) {
  std::string label = text_of(a, "label");
  if (!label.empty()) return label;
  if (sheet_value_empty(json_member(a, "codec"))) return {};
  return media_info_audio_label(json_member(a, "codec"), json_member(a, "profile"));
}

using KeyOf = std::function<std::string(const Json&)>;
using ItemOf = std::function<std::string(const Json&)>;

// Groups keep the order in which their keys first appear, which is why they sit in a vector
// searched linearly and not in a sorted map. The members are pointers into `tracks`, valid because
// the array is not changed during the call.
Json group_tracks(const Json& tracks, const KeyOf& key_of, const ItemOf& item_of) {
  std::vector<std::pair<std::string, std::vector<const Json*>>> groups;
  if (tracks.is_array()) {
    for (const Json& t : tracks) {
      std::string key = key_of(t);
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
      // The iterator is taken again from insert, since growing the vector can invalidate the old
      // one.
      if (it == groups.end()) it = groups.insert(groups.end(), {key, {}});
      it->second.push_back(&t);
    }
  }
  Json out = Json::array();
  for (const auto& [label, members] : groups) {
    std::vector<std::string> items;
    std::map<std::string, int> counts;
    for (const Json* t : members) {
      items.push_back(item_of(*t));
      // Counting is finished before any item is written, so the first of several equal items gets
      // its title too. Two "English" tracks titled "Main" and "" come out as "English (Main)" and
      // "English".
      if (!items.back().empty()) ++counts[items.back()];
    }
    Json list = Json::array();
    for (std::size_t i = 0; i < members.size(); ++i) {
      // A track without item text is dropped from the list, but its group stays, possibly with an
      // empty list.
      if (items[i].empty()) continue;
      std::string title = trim_unicode(text_of(*members[i], "title"));
      list.push_back(counts[items[i]] > 1 && !title.empty() ? items[i] + " (" + title + ")" : items[i]);
    }
    out.push_back(Json{{"label", label}, {"items", std::move(list)}});
  }
  return out;
}

}  // namespace

std::string sheet_general_line(const Json& general) {
  std::vector<std::string> parts;
  add(parts, text_of(general, "container"));
  add(parts, sheet_duration_text(json_member(general, "duration")));
  // Pushed without add() because the size text is never empty: an unknown size reads "0 B".
  parts.push_back(sheet_size_text(json_member(general, "size")));
  add(parts, sheet_bitrate_text(json_member(general, "bitrate")));
  add(parts, modified_piece(json_member(general, "modifiedAt")));
  return joined(parts);
}

std::string sheet_video_line(const Json& v) {
  std::vector<std::string> parts;
  std::string codec = text_of(v, "codec");
  std::string profile = text_of(v, "profile");
  if (!codec.empty()) parts.push_back(profile.empty() ? codec : codec + " (" + profile + ")");
  const Json& width = json_member(v, "width");
  const Json& height = json_member(v, "height");
  // Both sides must be known; a width alone shows nothing.
  if (!sheet_value_empty(width) && !sheet_value_empty(height)) {
    parts.push_back(json_as_text(width) + "\u00d7" + json_as_text(height));
  }
  std::string aspect = text_of(v, "aspectRatio");
  // The ratio is worked out from width and height only when the record brings none of its own.
  if (aspect.empty()) aspect = media_info_aspect_label(width, height).value_or("");
  add(parts, aspect);
  add(parts, frame_rate_piece(v));
  std::string depth = text_of(v, "bitDepth");
  if (!depth.empty()) parts.push_back(depth + "-bit");
  add(parts, text_of(v, "chroma"));
  add(parts, colour_piece(v));
  return joined(parts);
}

std::string sheet_audio_line(const Json& a) {
  std::vector<std::string> parts;
  // Here a track needs a codec for its format to show, even if it has a label; the group key in
  // sheet_audio_groups uses the label without that condition.
  if (!sheet_value_empty(json_member(a, "codec"))) add(parts, audio_format_name(a));
  add(parts, sheet_channels_text(json_member(a, "channels"), json_member(a, "channelLayout")));
  add(parts, sheet_samplerate_text(json_member(a, "sampleRate")));
  add(parts, sheet_bitrate_text(json_member(a, "bitrate")));
  return joined(parts);
}

std::optional<std::string> sheet_subtitles_line(const Json& subtitles) {
  if (!subtitles.is_array() || subtitles.empty()) return std::nullopt;
  std::vector<std::string> parts;
  // Each track gives one segment and repeats are not merged, so two plain English SRT tracks read
  // "English (SRT) · English (SRT)".
  for (const Json& t : subtitles) {
    std::string name = text_of(t, "language");
    if (name.empty()) name = "Unknown";
    std::string format = text_of(t, "format");
    bool forced = json_truthy(json_member(t, "forced"));
    std::string segment = std::move(name);
    if (!format.empty()) {
      segment.append(" (").append(format).append(forced ? ", Forced)" : ")");
    } else if (forced) {
      segment += " (Forced)";
    }
    parts.push_back(std::move(segment));
  }
  return joined(parts);
}

Json sheet_audio_groups(const Json& audio) {
  return group_tracks(
      audio,
      [](const Json& a) {
        std::vector<std::string> parts;
        add(parts, audio_format_name(a));
        // Using the display text as part of the key lets differently recorded tracks meet: a
        // layout of "stereo" and a bare channel count of 2 both give "Stereo" and share a group.
        add(parts, sheet_channels_text(json_member(a, "channels"), json_member(a, "channelLayout")));
        std::string key;
        for (const auto& p : parts) key += (key.empty() ? "" : " ") + p;
        return key;
      },
      [](const Json& a) { return text_of(a, "language"); });
}

Json sheet_subtitle_groups(const Json& subtitles) {
  return group_tracks(
      subtitles, [](const Json& s) { return text_of(s, "format"); },
      [](const Json& s) {
        std::string name = text_of(s, "language");
        if (name.empty()) name = "Unknown";
        // The forced mark is part of the item text, so "English" and "English (Forced)" do not
        // count as repeats of each other and get no title.
        return json_truthy(json_member(s, "forced")) ? name + " (Forced)" : name;
      });
}

}  // namespace vesk
