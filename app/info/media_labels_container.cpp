/*
 * Turns container tags, format names and attachment streams into the labels of the general
 * section. For the tags, one TagPicker per call merges the stream's and the container's maps under
 * lower-case keys, hands out values by key preference and records which keys were taken, so that
 * the caller learns which tags are already shown. The order of lookups matters there: the
 * recording date is asked for only after the device and the position, and the record of used keys
 * is moved out last. Dates and positions are read with a Scanner; a date that does not match is
 * kept as stored, and a position that does not match gives no label.
 */
#include "app/info/media_labels_container.h"

#include <cmath>
#include <map>

#include "app/core/text.h"
#include "app/info/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

// Each of these lists is in order of preference: the first key present gives the value, so the
// com.apple.quicktime key wins over the plain one. Make and model are looked up separately and may
// come from different families.
constexpr std::array<std::string_view, 3> kMakeKeys{"com.apple.quicktime.make", "make", "com.android.manufacturer"};
constexpr std::array<std::string_view, 3> kModelKeys{"com.apple.quicktime.model", "model", "com.android.model"};
constexpr std::array<std::string_view, 3> kLocationKeys{"com.apple.quicktime.location.iso6709", "location",
                                                        "location-eng"};
constexpr std::array<std::string_view, 3> kRecordedKeys{"com.apple.quicktime.creationdate", "creation_time", ""};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The merged tag map of one call and the keys its lookups took.
class TagPicker {
 public:
  // Keys are folded to lower case, so "Title" and "TITLE" share one entry and the map added later
  // wins. A value that cleaning rejects is not stored and leaves an earlier one in place.
  void add(const Json& tags) {
    if (!tags.is_object()) return;
    for (auto it = tags.begin(); it != tags.end(); ++it)
      if (auto value = _media_info_clean(it.value())) merged_[to_lower_ascii(it.key())] = *value;
  }
  // The value of the first key present, marking that key used.
  std::optional<std::string> pick(const std::array<std::string_view, 3>& keys) {
    for (auto key : keys) {
      // An empty entry names no tag; passing over it lets a shorter list fit the fixed size of
      // three.
      if (key.empty()) continue;
      auto it = merged_.find(std::string(key));
      if (it == merged_.end()) continue;
      // Only the key that gave the value is marked. Other keys of the same list stay unused unless
      // they are marked separately.
      used_.insert(it->first);
      return it->second;
    }
    return std::nullopt;
  }
  void mark_used_if_present(const std::string& key) {
    if (merged_.count(key)) used_.insert(key);
  }
  // Moves the set out, so this is called once, after the last pick.
  std::set<std::string> take_used() { return std::move(used_); }

 private:
  std::map<std::string, std::string> merged_;
  std::set<std::string> used_;
};

// A scanner over text for the hand-written patterns below.
struct Scanner {
  // Only a view: the scanned text must outlive the scanner.
  std::string_view s;
  size_t i = 0;
  bool digits(size_t count) {
    // All or nothing: the length is checked before any character is read, and the position moves
    // only when all `count` characters are digits.
    if (i + count > s.size()) return false;
    for (size_t k = 0; k < count; ++k)
      if (!is_digit(s[i + k])) return false;
    i += count;
    return true;
  }
  bool literal(char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  bool one_of(std::string_view chars) {
    if (i < s.size() && chars.find(s[i]) != std::string_view::npos) return ++i, true;
    return false;
  }
  // Takes as many digits as follow, possibly none, so callers compare the result with 0 where a
  // digit is required.
  size_t digit_run() {
    size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i - start;
  }
};

// "2021-06-01T10:20:30.5+0200..." as "2021-06-01 10:20:30 +0200"; "Z" gives
// " UTC"; text that does not start with a date and a time is kept as stored.
std::string recorded_label(const std::string& stored) {
  Scanner sc{stored};
  // A failed match may leave the position part of the way in, which does no harm here because the
  // whole stored text is returned.
  if (!(sc.digits(4) && sc.literal('-') && sc.digits(2) && sc.literal('-') && sc.digits(2))) return stored;
  std::string date = stored.substr(0, sc.i);
  if (!sc.one_of("T ")) return stored;
  size_t time_start = sc.i;
  if (!(sc.digits(2) && sc.literal(':') && sc.digits(2) && sc.literal(':') && sc.digits(2))) return stored;
  std::string time = stored.substr(time_start, sc.i - time_start);
  size_t before_fraction = sc.i;
  // A fraction of a second is read past and dropped. A dot without digits is not a fraction, so
  // the position goes back to the end of the seconds.
  if (!(sc.literal('.') && sc.digit_run() > 0)) sc.i = before_fraction;
  std::string zone;
  size_t zone_start = sc.i;
  if (sc.literal('Z')) {
    zone = " UTC";
  } else if (sc.one_of("+-") && sc.digits(2)) {
    size_t after_hours = sc.i;
    // Both "+02:00" and "+0200" are accepted and copied as written; the second form is tried again
    // from the end of the hours. Hours alone, as in "+02", give no zone text.
    if ((sc.literal(':') && sc.digits(2)) || ((sc.i = after_hours), sc.digits(2)))
      zone = " " + stored.substr(zone_start, sc.i - zone_start);
  }
  return date + " " + time + zone;
}

// A signed decimal number "[+-]digits(.digits)?" at the scanner's position.
std::optional<double> signed_number(Scanner& sc) {
  size_t start = sc.i;
  // The sign is required because it is what separates the numbers: "+48.8577+002.2950" holds two
  // with nothing else between them. On failure the position is put back to where the number would
  // have started.
  if (!sc.one_of("+-") || sc.digit_run() == 0) return sc.i = start, std::nullopt;
  size_t before_fraction = sc.i;
  if (!(sc.literal('.') && sc.digit_run() > 0)) sc.i = before_fraction;
  return read_decimal(sc.s.substr(start, sc.i - start));
}

// The letter carries the sign, so the number is printed without it: -33.8568 with 'N' and 'S'
// gives "33.85680", the degree sign and "S". Zero takes the positive letter.
std::string degrees(double value, char positive, char negative) {
  return format_number("%.5f", std::fabs(value)) + "\u00B0 " + (value >= 0 ? positive : negative);
}

// At least one of the two must be set, since the last line reads the model whenever the make is
// missing.
std::string device_label(const std::optional<std::string>& make, const std::optional<std::string>& model) {
  // A model that already begins with the make, in any letter case, is shown alone so that the make
  // does not appear twice.
  if (make && model && to_lower_ascii(*model).starts_with(to_lower_ascii(*make))) return *model;
  if (make && model) return *make + " " + *model;
  return make ? *make : *model;
}

// "3/12" as "3 / 12".
std::string numbered_label(const std::string& value) {
  size_t slash = value.find('/');
  if (slash == std::string::npos) return value;
  // Space around the first slash is normalised, so "3/12" and "3 /12" read alike.
  return strip_space(std::string_view(value).substr(0, slash)) + " / " +
         strip_space(std::string_view(value).substr(slash + 1));
}

}  // namespace

MediaInfoGeneralTags _media_info_general_tags(const Json& fmt_tags, const Json& stream_tags) {
  TagPicker tags;
  tags.add(stream_tags);
  tags.add(fmt_tags);  // the container's value wins
  MediaInfoGeneralTags result;
  auto make = tags.pick(kMakeKeys);
  auto model = tags.pick(kModelKeys);
  if (make || model) result.rows.push_back({"Device", device_label(make, model)});
  std::optional<std::string> gps;
  // The key counts as used even when its text is no readable position; there is then no GPS row.
  if (auto where = tags.pick(kLocationKeys)) gps = _media_info_iso6709_label(Json(*where));
  // The lookup above marks one key at most. The plain location keys repeat the same position, so
  // they are marked too and do not count as unshown tags.
  tags.mark_used_if_present("location");
  tags.mark_used_if_present("location-eng");
  // Only a phone video's creation date is its recording date.
  if (make || model || gps)
    if (auto recorded = tags.pick(kRecordedKeys)) result.rows.push_back({"Recorded", recorded_label(*recorded)});
  if (gps) result.rows.push_back({"GPS location", *gps});
  for (const auto& row : MEDIA_INFO_GENERAL_TAGS) {
    auto value = tags.pick(row.keys);
    if (!value) continue;
    std::string label(row.label);
    if (label == "Track" || label == "Disc") *value = numbered_label(*value);
    // The length is counted in characters: "2021" stays under "Year", while "2021-06-01" has ten
    // and is labelled "Date".
    if (label == "Year" && utf8_length(*value) > 4) label = "Date";
    result.rows.push_back({label, *value});
  }
  // Must follow the last lookup, as keys picked later would be missing from the result.
  result.used_keys = tags.take_used();
  result.has_gps = gps.has_value();
  return result;
}

std::optional<std::string> _media_info_iso6709_label(const Json& value) {
  std::string text = text_of(value);
  // Leading white space is allowed; whatever follows the position is ignored.
  Scanner sc{skip_leading_space(text)};
  // Latitude, longitude and altitude follow one another in ISO 6709 text, so each call goes on
  // where the last one stopped. The first two are required; a missing altitude only shortens the
  // label.
  auto lat = signed_number(sc);
  auto lon = lat ? signed_number(sc) : std::nullopt;
  if (!lat || !lon) return std::nullopt;
  std::string label = degrees(*lat, 'N', 'S') + ", " + degrees(*lon, 'E', 'W');
  if (auto altitude = signed_number(sc)) label += " \u00B7 " + trimmed_fixed(*altitude, 1) + " m";
  return label;
}

std::string _media_info_format_label(const std::string& format_long, const Json& format_name, const Json& ext) {
  std::string name = text_of(format_name);
  // ffprobe reports one name for the whole MP4 and QuickTime family, beginning "mov,mp4", so only
  // the file extension can tell its members apart. An extension outside the table keeps the long
  // name.
  if (name.empty() || !name.starts_with("mov,mp4")) return format_long;
  std::string extension = to_lower_ascii(text_of(ext));
  for (auto [known, label] : _ISO_FORMAT_BY_EXT)
    if (known == extension) return std::string(label);
  return format_long;
}

std::optional<std::string> _media_info_attachments_label(const Json& streams) {
  if (!streams.is_array()) return std::nullopt;
  int fonts = 0, files = 0;
  for (const Json& stream : streams) {
    const Json* type = member(stream, "codec_type");
    if (!type || *type != "attachment") continue;
    const Json* raw_tags = member(stream, "tags");
    // Tag names may be stored in capitals, so the keys are lowered before the lookup.
    Json tags = lower_keys(raw_tags ? *raw_tags : Json());
    std::string mimetype = to_lower_ascii(text_of(member(tags, "mimetype")));
    std::string filename = to_lower_ascii(text_of(member(tags, "filename")));
    // Either sign is enough: a MIME type containing "font", or one of the three font extensions
    // when the type is missing or general.
    bool font = mimetype.find("font") != std::string::npos || filename.ends_with(".ttf") ||
                filename.ends_with(".otf") || filename.ends_with(".ttc");
    ++(font ? fonts : files);
  }
  std::string label;
  // Adds one counted word and skips a zero count: two fonts and one other file give "2 fonts, 1
  // file". With no attachments the label stays empty and nullopt is returned.
  auto part = [&](int count, const char* word) {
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
