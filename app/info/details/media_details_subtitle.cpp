// One subtitle stream of the analysis.
#include "app/core/number_text.h"
#include "app/info/details/media_details_sections.h"
#include "app/info/labels/media_labels.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk::detail {

using media_values::member;
using media_values::text_of;

// Builds one subtitle stream's record: the display rows are gathered first, then moved in last
// under "raw". map_field throws when the tags or disposition have another shape, so such a stream
// yields no record.
Json media_details_subtitle(const MediaDetailsInput& in, const Json& stream, const StreamPlace& place) {
  Json disposition = map_field(stream, "disposition");
  Json tags = map_field(stream, "tags");
  auto duration = media_info_stream_duration_bitrate(stream, in.duration).duration;
  std::optional<double> bitrate;
  // Only a bit rate that reads as a whole number counts; otherwise the size rows are given an
  // empty one.
  if (auto b = media_values::whole_number_of(member(stream, "bit_rate"))) bitrate = static_cast<double>(*b);

  Json raw = Json::array();
  append_row(raw, "Stream ID", text_of(member(stream, "index")));
  // The index counts the maps already in the list, so the first subtitle stream shows as 1.
  append_row(raw, "Stream order", std::to_string(place.index_in_type + 1));
  append_row(raw, "Format/Info", media_info_clean(stream.value("codec_long_name", Json())));
  append_row(raw, "Codec ID", media_info_clean_codec_tag(stream.value("codec_tag_string", Json())));
  // A zero length is treated like a missing one and gets no row.
  if (duration && *duration != 0) append_row(raw, "Duration", fixed_decimal(*duration, 2) + " s");
  append_rows(raw, media_info_stream_size_fields(bitrate, duration, static_cast<double>(in.file_size)));
  if (!disposition.empty()) append_rows(raw, media_info_disposition_fields(disposition));
  append_rows(raw, media_info_extra_tag_fields(tags, kMediaInfoStreamTagLabels));

  Json s = Json::object();
  s["format"] = media_info_subtitle_format(stream.value("codec_name", Json()));
  auto language = media_info_language_name(tags.value("language", Json()));
  s["language"] = language ? Json(*language) : Json(nullptr);
  // The title is copied as it stands in the tags; null marks a missing one.
  s["title"] = member(tags, "title") ? tags["title"] : Json(nullptr);
  s["default"] = media_values::is_set(member(disposition, "default"));
  s["forced"] = media_values::is_set(member(disposition, "forced"));
  s["raw"] = std::move(raw);
  return s;
}

}  // namespace vesk::detail
