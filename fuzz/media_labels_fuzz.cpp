// Every media-info label function fed with pieces of an arbitrary JSON
// document: none may crash, hang or let an exception out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/info/labels/media_labels.h"

namespace {

using vesk::Json;

// Calls each label function with v, and where a second value is taken, with w, so that mismatched
// types meet. Results are dropped: the check is that nothing crashes or throws out of here.
void label_value(const Json& v, const Json& w) {
  using namespace vesk;
  (void)media_info_clean(v);
  (void)media_info_clean_codec_tag(v);
  (void)media_info_tag(v, "title");
  (void)media_info_parse_rational(v);
  (void)media_info_language_name(v);
  (void)media_info_disposition_fields(v, true);
  (void)media_info_disposition_fields(v, false);
  (void)media_info_extra_tag_fields(v, kMediaInfoStreamTagLabels);
  (void)media_info_extra_tag_fields(v, kMediaInfoFormatTagLabels);
  (void)media_info_chapters(v);
  (void)media_info_rotation(v, w);
  // The computed aspect is fed on to its label only when there is one, since the optional may be
  // empty.
  MediaGeometry geometry = media_info_geometry(v, w);
  if (geometry.display_aspect) (void)media_info_aspect_label(*geometry.display_aspect);
  (void)media_info_aspect_label(v, w);
  (void)resolution_badge(v, w);
  (void)media_info_frame_rate(v);
  // Some functions take plain text; get<std::string>() throws on other types, so those become an
  // empty string.
  std::string text = v.is_string() ? v.get<std::string>() : std::string();
  (void)media_info_bit_depth_from_pix_fmt(text, w);
  (void)media_info_chroma_from_pix_fmt(text);
  (void)media_info_pix_fmt_has_alpha(text);
  for (const char* kind : {"primaries", "transfer", "matrix", "other"}) (void)media_info_color_label(kind, v);
  (void)media_info_hdr_label(v);
  (void)media_info_dovi_profile(v);
  (void)media_info_wants_first_frame(v);
  (void)media_info_side_data_fields(media_info_with_frame_side_data(v, w));
  (void)media_info_mastering_fields(v);
  (void)media_info_dovi_fields(v);
  (void)media_info_audio_label(v, w);
  (void)media_info_audio_lossless(v, w);
  (void)media_info_audio_bit_depth(v);
  (void)media_info_stream_bitrate(v);
  // The bitrate and duration found here go into the size fields, so the two functions are also
  // tried in sequence.
  auto measures = media_info_stream_duration_bitrate(v, 12.5);
  (void)media_info_stream_size_fields(measures.bitrate, measures.duration, 1000);
  (void)media_info_stream_start_time(v);
  (void)media_info_level_label(w, v);
  (void)media_info_general_tags(v, w);
  (void)media_info_iso6709_label(v);
  (void)media_info_format_label("Long", v, w);
  (void)media_info_attachments_label(v);
  (void)classify_probed_streams(v);
  (void)media_info_subtitle_format(v);
  (void)media_info_classify_ext(text);
  (void)selection_entries(v);
  (void)subtitle_language_union({v, w});
  // Only runtime_error is accepted. A JSON type error is not derived from it, so it would still
  // escape and end the run.
  try {
    (void)subtitle_tracks_of_streams(v);
  } catch (const std::runtime_error&) {
    // Malformed stream lists are refused by design.
  }
  // These take a double, and get<double>() would throw on text or a list.
  if (v.is_number()) {
    double n = v.get<double>();
    (void)media_info_fmt_bytes(n);
    (void)media_info_fmt_nits(n);
    (void)media_info_rotation_label(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // With false as the third argument a syntax error gives a discarded value instead of an
  // exception. Such input is then used as one JSON string, so arbitrary text reaches the label
  // functions too.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) doc = text;
  // The document, its members and their members, each beside its neighbour.
  std::vector<const Json*> values{&doc};
  if (doc.is_structured())
    for (const Json& member : doc) {
      // The list holds pointers into doc, so doc must not change from here on.
      values.push_back(&member);
      if (member.is_structured())
        for (const Json& inner : member) values.push_back(&inner);
    }
  // At most 24 values are tried, which bounds the work for a large document. The neighbour wraps
  // round: of three values the last is paired with the first, and a lone value with itself.
  for (size_t i = 0; i < values.size() && i < 24; ++i) label_value(*values[i], *values[(i + 1) % values.size()]);
  return 0;
}
