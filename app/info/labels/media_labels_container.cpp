/*
 * Builds the descriptive rows of a container from its tags, and names its format, its position and
 * its attachments. For the rows, TagPicker first merges the stream's and the container's tags
 * under lower-case keys; each lookup then takes one value and records the key it came from. Device
 * and location are picked before the recording date because they decide whether that date is shown
 * at all. The recorded keys are handed back with the rows, so a caller can tell which tags are
 * already covered.
 */
#include "app/info/labels/media_labels_container.h"

#include <cmath>
#include <map>

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/exif_values.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

constexpr std::array<std::string_view, 3> kMakeKeys{"com.apple.quicktime.make", "make", "com.android.manufacturer"};
constexpr std::array<std::string_view, 3> kModelKeys{"com.apple.quicktime.model", "model", "com.android.model"};
constexpr std::array<std::string_view, 3> kLocationKeys{"com.apple.quicktime.location.iso6709", "location",
                                                        "location-eng"};
constexpr std::array<std::string_view, 3> kRecordedKeys{"com.apple.quicktime.creationdate", "creation_time", ""};

// The merged tag map of one call and the keys its lookups took.
class TagPicker {
 public:
  // A later call overwrites an earlier one key by key, so the order of calls sets the priority.
  // Values that media_info_clean rejects are skipped and cannot displace a usable value added
  // before.
  void add(const Json& tags) {
    if (!tags.is_object()) return;
    for (auto it = tags.begin(); it != tags.end(); ++it)
      if (auto value = media_info_clean(it.value())) merged_[to_lower_unicode(it.key())] = *value;
  }
  // The value of the first key present, marking that key used.
  std::optional<std::string> pick(const std::array<std::string_view, 3>& keys) {
    // The order of the keys is their priority. Only the key taken is marked: with both "date" and
    // "year" present, "date" supplies the value and "year" stays unmarked. Empty keys are padding
    // of the fixed-size arrays.
    for (auto key : keys) {
      if (key.empty()) continue;
      auto it = merged_.find(std::string(key));
      if (it == merged_.end()) continue;
      used_.insert(it->first);
      return it->second;
    }
    return std::nullopt;
  }
  void mark_used_if_present(const std::string& key) {
    if (merged_.count(key)) used_.insert(key);
  }
  // Moves the set out, so it has to come after the last pick.
  std::set<std::string> take_used() { return std::move(used_); }

 private:
  std::map<std::string, std::string> merged_;
  std::set<std::string> used_;
};

// "2021-06-01T10:20:30.5+0200..." as "2021-06-01 10:20:30 +0200"; "Z" gives
// " UTC"; text that does not start with a date and a time is kept as stored.
std::string recorded_label(const std::string& stored) {
  static const Regex kDateTime(
      "([0-9]{4}-[0-9]{2}-[0-9]{2})[T ]([0-9]{2}:[0-9]{2}:[0-9]{2})(?:\\.[0-9]+)?(Z|[+-][0-9]{2}:?[0-9]{2})?");
  auto m = kDateTime.match_at(stored);
  // Only the start has to match: fractions of a second are dropped, and so is text after the zone.
  if (!m) return stored;
  std::string zone = m->str(3);
  return m->str(1) + " " + m->str(2) + (zone == "Z" ? " UTC" : zone.empty() ? "" : " " + zone);
}

// The sign becomes the letter: -33.5 with 'N' and 'S' reads "33.50000° S". Zero takes the positive
// letter.
std::string degrees(double value, char positive, char negative) {
  return fixed_decimal(std::fabs(value), 5) + "\u00B0 " + (value >= 0 ? positive : negative);
}

// At least one of the two must be set, since the last line reads the model whenever the make is
// missing. A model that already begins with the make is not prefixed again: "Acme" and "ACME X1"
// give "ACME X1".
std::string device_label(const std::optional<std::string>& make, const std::optional<std::string>& model) {
  if (make && model && to_lower_unicode(*model).starts_with(to_lower_unicode(*make))) return *model;
  if (make && model) return *make + " " + *model;
  return make ? *make : *model;
}

// "3/12" as "3 / 12".
std::string numbered_label(const std::string& value) {
  size_t slash = value.find('/');
  if (slash == std::string::npos) return value;
  return trim_unicode(std::string_view(value).substr(0, slash)) + " / " +
         trim_unicode(std::string_view(value).substr(slash + 1));
}

}  // namespace

MediaInfoGeneralTags media_info_general_tags(const Json& fmt_tags, const Json& stream_tags) {
  TagPicker tags;
  tags.add(stream_tags);
  tags.add(fmt_tags);  // the container's value wins
  MediaInfoGeneralTags result;
  auto make = tags.pick(kMakeKeys);
  auto model = tags.pick(kModelKeys);
  if (make || model) result.rows.push_back({"Device", device_label(make, model)});
  std::optional<std::string> gps;
  if (auto where = tags.pick(kLocationKeys)) gps = media_info_iso6709_label(Json(*where));
  // The pick above marks just the key it took; a file that stores its position under several keys
  // would otherwise leave the plain ones unmarked.
  tags.mark_used_if_present("location");
  tags.mark_used_if_present("location-eng");
  // Only a phone video's creation date is its recording date.
  if (make || model || gps)
    if (auto recorded = tags.pick(kRecordedKeys)) result.rows.push_back({"Recorded", recorded_label(*recorded)});
  if (gps) result.rows.push_back({"GPS location", *gps});
  for (const auto& row : kMediaInfoGeneralTags) {
    auto value = tags.pick(row.keys);
    if (!value) continue;
    std::string label(row.label);
    if (label == "Track" || label == "Disc") *value = numbered_label(*value);
    // Four characters are a bare year; "2021-06-01" has ten and is labelled "Date".
    if (label == "Year" && utf8_length(*value) > 4) label = "Date";
    result.rows.push_back({label, *value});
  }
  result.used_keys = tags.take_used();
  result.has_gps = gps.has_value();
  return result;
}

std::optional<std::string> media_info_iso6709_label(const Json& value) {
  // Signed latitude, signed longitude, optional signed altitude; leading
  // white space allowed, whatever follows (the closing "/") ignored.
  static const Regex kPosition("[" + std::string(kRegexSpaceChars) +
                               "]*([+-][0-9]+(?:\\.[0-9]+)?)([+-][0-9]+(?:\\.[0-9]+)?)([+-][0-9]+(?:\\.[0-9]+)?)?");
  std::string text = text_of(value);
  // No separator is needed between the numbers, because the sign of the next one ends the one
  // before. Text such as "48.8566, 2.3522" has no leading sign and gives nullopt.
  auto m = kPosition.match_at(text);
  if (!m) return std::nullopt;
  auto lat = parse_number_text(m->view(1));
  auto lon = parse_number_text(m->view(2));
  if (!lat || !lon) return std::nullopt;
  std::string label = degrees(*lat, 'N', 'S') + ", " + degrees(*lon, 'E', 'W');
  if (m->matched(3))
    if (auto altitude = parse_number_text(m->view(3)))
      label += " \u00B7 " + media_info_short_number(*altitude, 1) + " m";
  return label;
}

std::string media_info_format_label(const std::string& format_long, const Json& format_name, const Json& ext) {
  std::string name = text_of(format_name);
  // ffprobe reports one shared name list, starting "mov,mp4", for the whole family, so only the
  // extension can tell the members apart. An extension outside the table, such as ".mov", keeps
  // the long name.
  if (name.empty() || !name.starts_with("mov,mp4")) return format_long;
  std::string extension = to_lower_unicode(text_of(ext));
  for (auto [known, label] : kIsoFormatByExt)
    if (known == extension) return std::string(label);
  return format_long;
}

std::optional<std::string> media_info_attachments_label(const Json& streams) {
  if (!streams.is_array()) return std::nullopt;
  int fonts = 0, files = 0;
  for (const Json& stream : streams) {
    const Json* type = member(stream, "codec_type");
    if (!type || *type != "attachment") continue;
    const Json* raw_tags = member(stream, "tags");
    Json tags = lower_keys(raw_tags ? *raw_tags : Json());
    std::string mimetype = to_lower_unicode(text_of(member(tags, "mimetype")));
    std::string filename = to_lower_unicode(text_of(member(tags, "filename")));
    // Either sign is enough: a ".ttf" sent as "application/octet-stream" counts as a font through
    // its name, and "font/woff2" through its type.
    bool font = mimetype.find("font") != std::string::npos || filename.ends_with(".ttf") ||
                filename.ends_with(".otf") || filename.ends_with(".ttc");
    ++(font ? fonts : files);
  }
  std::string label;
  auto part = [&](int count, const char* word) {
    // A zero count adds neither text nor comma, so three plain files read "3 files".
    if (count == 0) return;
    if (!label.empty()) label += ", ";
    label += std::to_string(count) + " " + word + (count > 1 ? "s" : "");
  };
  part(fonts, "font");
  part(files, "file");
  if (label.empty()) return std::nullopt;
  return label;
}

}  // namespace vesk
