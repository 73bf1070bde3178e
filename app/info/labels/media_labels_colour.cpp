/*
 * Labels a video stream's colour values and its HDR format. The HDR label takes its base from the
 * transfer and then refines it with the side data list: HDR10+ replaces the base and Dolby Vision
 * goes in front of it. Some side data appears only on decoded frames, so
 * media_info_wants_first_frame tells whether a frame is worth probing, and
 * media_info_with_frame_side_data builds a merged stream that media_info_hdr_label can read like a
 * plain one. Nothing is kept between calls and the input JSON is not changed.
 */
#include "app/info/labels/media_labels_colour.h"

#include <algorithm>

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/labels/media_labels_primitives.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

constexpr std::string_view kDoviRecord = "DOVI configuration record";

// Returns a pointer into the entry, valid only while that entry lives unchanged; null stands for a
// missing or non-text type.
const std::string* side_data_type(const Json& entry) {
  const Json* type = member(entry, "side_data_type");
  return type && type->is_string() ? &type->get_ref<const std::string&>() : nullptr;
}

}  // namespace

ColourNameTable media_info_color_names(std::string_view kind) {
  if (kind == "primaries") return kMediaInfoPrimariesNames;
  if (kind == "transfer") return kMediaInfoTransferNames;
  if (kind == "matrix") return kMediaInfoMatrixNames;
  return {};
}

std::optional<std::string> media_info_color_label(std::string_view kind, const Json& value) {
  auto cleaned = media_info_clean(value);
  if (!cleaned) return std::nullopt;
  std::string key = to_lower_unicode(*cleaned);
  for (const auto& [name, readable] : media_info_color_names(kind))
    if (name == key) return std::string(readable) + " (" + *cleaned + ")";
  return cleaned;
}

std::optional<std::string> media_info_hdr_label(const Json& stream) {
  std::string transfer = to_lower_unicode(text_of(member(stream, "color_transfer")));
  std::optional<std::string> base;
  if (transfer == "smpte2084") base = "HDR10";
  else if (transfer == "arib-std-b67") base = "HLG";

  const Json* list = member(stream, "side_data_list");
  const Json* dovi = nullptr;
  bool hdr10_plus = false;
  if (list && list->is_array()) {
    for (const Json& entry : *list) {
      const std::string* type = side_data_type(entry);
      if (!type) continue;
      if (type->find("2094-40") != std::string::npos) hdr10_plus = true;
      if (!dovi && *type == kDoviRecord) dovi = &entry;
    }
  }
  // An HLG transfer is kept even beside an HDR10+ entry; with no known transfer the entry alone is
  // enough for "HDR10+".
  if (hdr10_plus && (!base || *base == "HDR10")) base = "HDR10+";
  if (!dovi) return base;
  std::string name = "Dolby Vision";
  if (auto profile = media_info_dovi_profile(*dovi); profile && !profile->empty()) name += " " + *profile;
  return base ? name + " / " + *base : name;
}

std::optional<std::string> media_info_dovi_profile(const Json& entry) {
  auto profile = whole_number_of(member(entry, "dv_profile"));
  if (!profile) return std::nullopt;
  auto compatibility = whole_number_of(member(entry, "dv_bl_signal_compatibility_id")).value_or(0);
  std::string text = std::to_string(*profile);
  // A compatibility id of 0, or none, leaves the profile bare: 8 with 1 gives "8.1", 5 with 0
  // gives "5".
  if (compatibility != 0) text += "." + std::to_string(compatibility);
  return text;
}

bool media_info_wants_first_frame(const Json& stream) {
  std::string transfer = to_lower_unicode(text_of(member(stream, "color_transfer")));
  if (transfer == "smpte2084" || transfer == "arib-std-b67") return true;
  const Json* list = member(stream, "side_data_list");
  if (!list || !list->is_array()) return false;
  for (const Json& entry : *list)
    if (const std::string* type = side_data_type(entry); type && *type == kDoviRecord) return true;
  return false;
}

Json media_info_with_frame_side_data(const Json& stream, const Json& frame_entries) {
  Json extended = stream.is_object() ? stream : Json::object();
  Json list = Json::array();
  if (const Json* own = member(stream, "side_data_list"); own && own->is_array()) list = *own;
  // The types are gathered before anything is appended, so two frame entries of one new type are
  // both kept. An entry without a type counts as null, so an untyped frame entry is dropped when
  // the stream already has an untyped one.
  std::vector<Json> own_types;
  for (const Json& entry : list)
    own_types.push_back(entry.is_object() ? entry.value("side_data_type", Json()) : Json());
  if (frame_entries.is_array()) {
    for (const Json& entry : frame_entries) {
      Json type = entry.is_object() ? entry.value("side_data_type", Json()) : Json();
      if (std::find(own_types.begin(), own_types.end(), type) == own_types.end()) list.push_back(entry);
    }
  }
  extended["side_data_list"] = std::move(list);
  return extended;
}

}  // namespace vesk
