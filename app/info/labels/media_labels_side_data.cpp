/*
 * Turns the side_data_list of one stream into label and value rows. media_info_side_data_fields
 * walks the list, settles a type name for an entry, drops hidden types and sends the others to the
 * builder for that type. A type without a builder of its own is listed key by key. The builders
 * work from a single entry and share no state, so rows come out in list order, and a value that is
 * missing or cannot be parsed costs a row or part of one, not the whole listing.
 */
#include "app/info/labels/media_labels_side_data.h"

#include <cmath>
#include <optional>
#include <string>

#include "app/info/images/exif_values.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

// Largest difference per coordinate, itself excluded. The named gamuts lie at least 0.028 apart in
// red x (0.708, 0.68, 0.64), so one set of coordinates can match at most one of them. A tolerance
// above half that gap would make the table order matter.
constexpr double kGamutTolerance = 0.005;
constexpr const char* kNits = " cd/m\u00B2";

// Types never shown: the rotation has its own row, the rest is encoder or
// per-frame detail.
bool is_hidden_type(const std::string& type) {
  // These names are compared whole and case-sensitively, unlike the substring test at the end.
  static constexpr std::string_view kHidden[] = {"Display Matrix", "3x3 displaymatrix", "CPB properties",
                                                 "Dolby Vision RPU Data", "Dolby Vision Metadata"};
  for (auto hidden : kHidden)
    if (type == hidden) return true;
  // A substring test, so the type is hidden whatever text surrounds these words.
  return type.find("User Data Unregistered") != std::string::npos;
}

bool matches(const MasteringGamut& gamut, const double (&xy)[6]) {
  // The order here must be the same as in kKeys of primaries_value, because the two arrays are
  // compared position by position.
  const double reference[6] = {gamut.red_x, gamut.red_y, gamut.green_x, gamut.green_y, gamut.blue_x, gamut.blue_y};
  // The negated comparison also rejects NaN: a NaN difference is not below the tolerance, so the
  // gamut does not match.
  for (int i = 0; i < 6; ++i)
    if (!(std::fabs(xy[i] - reference[i]) < kGamutTolerance)) return false;
  return true;
}

// Needs the full set of six coordinates: one that is absent or unparsable gives nullopt, and the
// caller then leaves the row out. A set close to a named gamut gives that name, for example red x
// 0.6801 against 0.68 for Display P3 if the other five are as close. Any other set is written out
// as coordinates.
std::optional<std::string> primaries_value(const Json& entry) {
  static constexpr const char* kKeys[6] = {"red_x", "red_y", "green_x", "green_y", "blue_x", "blue_y"};
  double xy[6];
  for (int i = 0; i < 6; ++i) {
    const Json* value = member(entry, kKeys[i]);
    auto parsed = value ? media_info_parse_rational(*value) : std::nullopt;
    if (!parsed) return std::nullopt;
    xy[i] = *parsed;
  }
  for (const auto& gamut : kMediaInfoMasteringPrimaries)
    if (matches(gamut, xy)) return std::string(gamut.name);
  std::string text;
  static constexpr const char* kLetters[3] = {"R", "G", "B"};
  // xy holds x and y in turn, so colour c has its pair at 2c and 2c + 1: green (c = 1) reads
  // places 2 and 3.
  for (size_t c = 0; c < 3; ++c) {
    if (c) text += " ";
    text += std::string(kLetters[c]) + "(" + fixed_decimal(xy[2 * c], 3) + ", " + fixed_decimal(xy[2 * c + 1], 3) + ")";
  }
  return text;
}

// A luminance given as a fraction text or a number; zero or empty counts as absent.
std::optional<double> luminance(const Json& entry, std::string_view key) {
  const Json* value = member(entry, key);
  // The value goes through text so that a number and a fraction text take the same path through
  // the parser; an unset value reaches it as empty text.
  return media_info_parse_rational(Json(is_set(value) ? text_of(*value) : std::string()));
}

// The two levels are independent: one that is unset gets no row and leaves the other in place.
void append_light_level_rows(const Json& entry, MediaInfoRows& rows) {
  static constexpr std::pair<const char*, const char*> kLevels[] = {{"max_content", "MaxCLL"},
                                                                    {"max_average", "MaxFALL"}};
  for (auto [key, label] : kLevels)
    if (const Json* value = member(entry, key); is_set(value)) rows.push_back({label, text_of(*value) + kNits});
}

// Fallback for a type without its own builder: one row per key whose value survives
// media_info_clean. The label joins type and key, so "some_key" under type "Side data" becomes
// "Side data - some key".
void append_generic_rows(const Json& entry, const std::string& type, MediaInfoRows& rows) {
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() == "side_data_type") continue;
    auto value = media_info_clean(it.value());
    if (!value) continue;
    std::string key = it.key();
    for (char& c : key)
      if (c == '_') c = ' ';
    std::string label = type + " - ";
    rows.push_back({label.append(key), *value});
  }
}

}  // namespace

MediaInfoRows media_info_mastering_fields(const Json& entry) {
  MediaInfoRows rows;
  if (auto primaries = primaries_value(entry)) rows.push_back({"Mastering display primaries", *primaries});
  auto min = luminance(entry, "min_luminance");
  auto max = luminance(entry, "max_luminance");
  // Both ends are needed for the row. A minimum of zero is accepted as black, while a maximum of
  // zero describes no display and drops the row.
  if (min && max && *max != 0)
    rows.push_back(
        {"Mastering display luminance", "min " + media_info_fmt_nits(*min) + ", max " + media_info_fmt_nits(*max)});
  return rows;
}

MediaInfoRows media_info_dovi_fields(const Json& entry) {
  MediaInfoRows rows;
  // The profile decides whether there is any output: without a whole number here, level and layers
  // are not shown either.
  auto profile = whole_number_of(member(entry, "dv_profile"));
  if (!profile) return rows;
  std::string text = "Profile " + std::to_string(*profile);
  // Compatibility is tested with is_set but the level only for presence. Profile 8 with
  // compatibility 4 and level 6 gives "Profile 8.4, Level 6"; with compatibility 0 the suffix goes
  // and the text is "Profile 8, Level 6", whereas a level of 0 would still be printed.
  if (const Json* compatibility = member(entry, "dv_bl_signal_compatibility_id"); is_set(compatibility))
    text += "." + text_of(*compatibility);
  if (const Json* level = member(entry, "dv_level")) text += ", Level " + text_of(*level);
  std::string layers;
  static constexpr std::pair<const char*, const char*> kLayers[] = {
      {"bl_present_flag", "BL"}, {"el_present_flag", "EL"}, {"rpu_present_flag", "RPU"}};
  for (auto [key, name] : kLayers) {
    // Flags that are set are joined in table order, so 1, 0, 1 gives "BL+RPU".
    if (!is_set(member(entry, key))) continue;
    if (!layers.empty()) layers += "+";
    layers += name;
  }
  rows.push_back({"Dolby Vision", text});
  if (!layers.empty()) rows.push_back({"Dolby Vision layers", layers});
  return rows;
}

MediaInfoRows media_info_side_data_fields(const Json& stream) {
  MediaInfoRows rows;
  const Json* list = member(stream, "side_data_list");
  if (!list || !list->is_array()) return rows;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    // Stays as the type, and so as the label prefix of the generic rows, when the entry names no
    // usable type.
    std::string type = "Side data";
    if (const Json* raw = member(entry, "side_data_type"))
      if (auto cleaned = media_info_clean(*raw)) type = *cleaned;
    // Must come before the dispatch below, whose last branch would otherwise list the hidden types
    // key by key.
    if (is_hidden_type(type)) continue;
    if (type.find("2094-40") != std::string::npos) {
      rows.push_back({"HDR10+", "Dynamic metadata (SMPTE ST 2094-40)"});
    } else if (type == "Mastering display metadata") {
      auto more = media_info_mastering_fields(entry);
      rows.insert(rows.end(), more.begin(), more.end());
    } else if (type == "Content light level metadata") {
      append_light_level_rows(entry, rows);
    } else if (type == "DOVI configuration record") {
      auto more = media_info_dovi_fields(entry);
      rows.insert(rows.end(), more.begin(), more.end());
    } else {
      append_generic_rows(entry, type, rows);
    }
  }
  return rows;
}

}  // namespace vesk
