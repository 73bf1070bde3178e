// One video stream of the analysis (attached pictures included): codec,
// geometry, colour and HDR description, and the display rows.
#include <array>
#include <cmath>

#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/info/details/media_details_sections.h"
#include "app/info/labels/display_flip.h"
#include "app/info/labels/media_labels.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk::detail {

using media_values::member;
using media_values::round_half_even;
using media_values::text_of;

namespace {

// clang-format off
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kMediaInfoVideoCodecNames{{
    {"h264", "H.264"}, {"avc", "H.264"}, {"hevc", "H.265"}, {"h265", "H.265"}, {"vp8", "VP8"},
    {"vp9", "VP9"}, {"av1", "AV1"}, {"prores", "ProRes"}, {"mjpeg", "MJPEG"}, {"mpeg2video", "MPEG-2"},
    {"mpeg4", "MPEG-4"}, {"theora", "Theora"}, {"png", "PNG"}, {"gif", "GIF"},
    // Codecs whose prober names read as none of theirs ("MPEG1VIDEO", "DVVIDEO").
    {"mpeg1video", "MPEG-1"}, {"dvvideo", "DV"}, {"vc1", "VC-1"}, {"wmv1", "WMV 7"}, {"wmv2", "WMV 8"},
    {"wmv3", "WMV 9"}, {"msmpeg4v2", "MS MPEG-4 v2"}, {"msmpeg4v3", "MS MPEG-4 v3"}, {"h263", "H.263"},
    {"flv1", "Sorenson Spark"}, {"vp6f", "VP6"}, {"dnxhd", "DNxHD"}, {"ffv1", "FFV1"}, {"huffyuv", "HuffYUV"},
    {"utvideo", "Ut Video"}, {"rawvideo", "Raw video"}, {"qtrle", "QuickTime Animation"}, {"cinepak", "Cinepak"},
    {"vvc", "H.266"}, {"cfhd", "CineForm"},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kMediaInfoColorRangeLabels{{
    {"tv", "Limited"}, {"pc", "Full"},
}};
// The four interlaced keys must stay in step with interlaced(): media_details_video dereferences
// the lookup of any order that function accepts, so a key dropped here would leave it an empty
// optional.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMediaInfoFieldOrderLabels{{
    {"progressive", "Progressive"},
    {"tt", "Interlaced (top first)"},
    {"bb", "Interlaced (bottom first)"},
    {"tb", "Interlaced (top, bottom coded first)"},
    {"bt", "Interlaced (bottom, top coded first)"},
}};
// clang-format on

template <std::size_t N>
std::optional<std::string> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                  std::string_view key) {
  // The match is exact, so callers that look up a codec must lower its case first.
  for (const auto& [k, v] : table)
    if (k == key) return std::string(v);
  return std::nullopt;
}

// An empty optional becomes null, so the key is still present in the record.
Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// "progressive" and unknown orders give false: they appear in the "Scan type" row but leave
// "scanType" null.
bool interlaced(std::string_view field_order) {
  return field_order == "tt" || field_order == "bb" || field_order == "tb" || field_order == "bt";
}

// The stream's own count wins; the tag is read only when that count is missing or empty.
std::optional<std::string> frame_count_text(const Json& stream, const Json& tags) {
  std::string frames = text_of(member(stream, "nb_frames"));
  if (!frames.empty()) return frames;
  return media_info_tag(tags, "number_of_frames");
}

}  // namespace

// Exact, lower-case lookup; nullopt sends media_details_video on to codec_common_name.
std::optional<std::string> video_codec_display_name(std::string_view codec_name) {
  return lookup(kMediaInfoVideoCodecNames, codec_name);
}

namespace {

// A mirrored picture's turn replaces the plain rotation; a quarter turn more or less swaps the sides.
void apply_mirrored_turn(MediaGeometry& geometry, int mirror) {
  // The sides swap only when exactly one of the two turns is a quarter turn. With a plain rotation
  // of 0 and a mirrored turn of 90, 1920 by 1080 becomes 1080 by 1920 and an aspect of 16/9
  // becomes 9/16. With 90 and 270 both are quarter turns, so nothing swaps.
  if ((mirror == 90 || mirror == 270) != (geometry.rotation == 90 || geometry.rotation == 270)) {
    std::swap(geometry.width, geometry.height);
    if (geometry.display_aspect)
      geometry.display_aspect = Fraction{geometry.display_aspect->den, geometry.display_aspect->num};
  }
  // Must come last, because the test above compares the new turn with the old rotation.
  geometry.rotation = mirror;
}

void append_colour_rows(Json& raw, const Json& stream, const std::optional<std::string>& hdr) {
  std::string range = text_of(member(stream, "color_range"));
  // "tv" shows as Limited and "pc" as Full; a range outside the table is shown as the prober wrote
  // it.
  if (!range.empty()) append_row(raw, "Color range", lookup(kMediaInfoColorRangeLabels, range).value_or(range));
  append_row(raw, "Color primaries", media_info_color_label("primaries", stream.value("color_primaries", Json())));
  append_row(raw, "Transfer characteristics",
             media_info_color_label("transfer", stream.value("color_transfer", Json())));
  append_row(raw, "Matrix coefficients", media_info_color_label("matrix", stream.value("color_space", Json())));
  append_row(raw, "HDR format", hdr);
}

void append_rotation_rows(Json& raw, const Json& stream, const MediaGeometry& geometry, std::optional<int> mirror) {
  // The test is whether a mirrored turn exists, not whether it differs from zero, so a picture
  // mirrored with a turn of 0 still goes this way.
  if (mirror) {
    append_row(raw, "Rotation", mirrored_label(*mirror));
  } else if (geometry.rotation != 0) {
    append_row(raw, "Rotation",
               media_info_rotation_label(geometry.rotation).value_or(std::to_string(geometry.rotation) + "°"));
  }
  // After a quarter turn the shown sides are no longer the stored ones, so the stream's own width
  // and height get a row. The rotation already includes a mirrored turn, as apply_mirrored_turn
  // ran earlier.
  if (geometry.rotation == 90 || geometry.rotation == 270) {
    append_row(raw, "Stored resolution", text_of(member(stream, "width")) + " × " + text_of(member(stream, "height")));
  }
}

}  // namespace

// Works in three stages: the first frame's side data is merged into the stream, the shared values
// are derived, then the rows and the record's keys are filled from those same values. The geometry
// must be settled, mirrored turn included, before the aspect label and the rotation rows are made.
Json media_details_video(const MediaDetailsInput& in, const Json& probed, const StreamPlace& place,
                         const FirstFrame& first_frame) {
  const Json& frame_side = first_frame.side_data;
  std::string codec_name = to_lower_ascii(text_of(member(probed, "codec_name")));
  std::string pix_fmt = text_of(member(probed, "pix_fmt"));
  bool attached = is_attached_picture(probed);
  // From here on the merged copy is read instead of the probed stream, so side data found only in
  // the first frame also reaches the HDR label, the mirror test and the side-data rows.
  Json stream =
      frame_side.is_array() && !frame_side.empty() ? media_info_with_frame_side_data(probed, frame_side) : probed;
  // An attached picture's frame rate is not read from the stream; it gets a default one instead.
  MediaFrameRate rate = attached ? MediaFrameRate{} : media_info_frame_rate(stream);
  auto hdr = media_info_hdr_label(stream);
  auto bitrate = media_info_stream_bitrate(stream);
  MediaGeometry geometry = media_info_geometry(stream);
  std::optional<int> mirror = mirrored_turn_of_matrix(stream.value("side_data_list", Json()));
  if (mirror) apply_mirrored_turn(geometry, *mirror);
  // Taken after the mirrored turn, which may have inverted the fraction.
  auto aspect = geometry.display_aspect ? media_info_aspect_label(*geometry.display_aspect) : std::nullopt;
  auto duration = media_info_stream_duration_bitrate(stream, in.duration).duration;
  Json tags = map_field(stream, "tags");
  // The demuxer leaves a DV or field-coded H.264 stream's order unknown; its first frame tells.
  std::string field_order = text_of(member(stream, "field_order"));
  // The first frame only fills a gap; an order the stream states itself is kept.
  if ((field_order.empty() || field_order == "unknown") && first_frame.field_order)
    field_order = *first_frame.field_order;
  auto stored_w = media_values::whole_number_of(member(stream, "width"));
  auto stored_h = media_values::whole_number_of(member(stream, "height"));

  Json raw = Json::array();
  append_row(raw, "Stream ID", text_of(member(stream, "index")));
  append_row(raw, "Stream order", std::to_string(place.index_in_type + 1));
  append_row(raw, "Format/Info", media_info_clean(stream.value("codec_long_name", Json())));
  append_row(raw, "Codec ID", media_info_clean_codec_tag(stream.value("codec_tag_string", Json())));
  append_row(raw, "Level", media_info_level_label(codec_name, stream.value("level", Json())));
  if (!field_order.empty()) {
    // An order outside the table is shown by its raw name instead of being dropped.
    append_row(raw, "Scan type", lookup(kMediaInfoFieldOrderLabels, field_order).value_or(field_order));
  }
  append_colour_rows(raw, stream, hdr);
  append_row(raw, "Chroma location", media_info_clean(stream.value("chroma_location", Json())));
  append_rotation_rows(raw, stream, geometry, mirror);
  append_row(raw, "Pixel aspect ratio", media_info_clean(stream.value("sample_aspect_ratio", Json())));
  append_row(raw, "Display aspect ratio", aspect);
  auto refs = media_values::whole_number_of(member(stream, "refs"));
  if (refs && *refs != 0) append_row(raw, "Reference frames", std::to_string(*refs));
  append_row(raw, "Frame count", frame_count_text(stream, tags));
  // The sides and the rate form the divisor, so each must be present and non-zero; otherwise the
  // row is left out.
  if (bitrate && stored_w && stored_h && rate.rate && *stored_w != 0 && *stored_h != 0 && *rate.rate != 0) {
    // For example, 5,000,000 bit/s at 1920 × 1080 and 25 frames a second is 5,000,000 /
    // 51,840,000, shown as 0.096.
    double bpp =
        static_cast<double>(*bitrate) / (static_cast<double>(*stored_w) * static_cast<double>(*stored_h) * *rate.rate);
    append_row(raw, "Bits/(Pixel*Frame)", fixed_decimal(bpp, 3));
  }
  append_rows(
      raw, media_info_stream_size_fields(bitrate ? std::optional<double>(static_cast<double>(*bitrate)) : std::nullopt,
                                         duration, static_cast<double>(in.file_size)));
  append_rows(raw, media_info_stream_start_time(stream));
  append_row(raw, "Language", media_info_language_name(tags.value("language", Json())));
  append_row(raw, "Title", media_info_clean(tags.value("title", Json())));
  // The flag is true only when the file has more than one real video stream, attached pictures not
  // counted.
  append_rows(raw, media_info_disposition_fields(map_field(stream, "disposition"), place.video_count > 1));
  append_rows(raw, media_info_extra_tag_fields(tags, kMediaInfoStreamTagLabels));
  append_rows(raw, media_info_side_data_fields(stream));

  Json v = Json::object();
  // The table's name wins; codec_common_name supplies one for a codec the table lacks.
  std::string codec = video_codec_display_name(codec_name).value_or(codec_common_name(stream, codec_name));
  v["codec"] = codec;
  v["profile"] = member(stream, "profile") ? stream["profile"] : Json(nullptr);
  // These are the sides after turning, which may differ from the "Stored resolution" row.
  v["width"] = optional_json(geometry.width);
  v["height"] = optional_json(geometry.height);
  v["rotation"] = geometry.rotation;
  v["aspectRatio"] = optional_json(aspect);
  // Rounded to six decimals, so 16/9 is given as 1.777778.
  v["displayAspect"] =
      geometry.display_aspect ? Json(round_half_even(geometry.display_aspect->value(), 6)) : Json(nullptr);
  // Rounded to three decimals, so 30000/1001 is given as 29.97.
  v["frameRate"] = rate.rate ? Json(round_half_even(*rate.rate, 3)) : Json(nullptr);
  v["frameRateMode"] = optional_json(rate.mode);
  // interlaced() accepts only keys of the table, so the lookup dereferenced here finds a value.
  v["scanType"] = interlaced(field_order) ? Json(*lookup(kMediaInfoFieldOrderLabels, field_order)) : Json(nullptr);
  v["bitDepth"] =
      optional_json(media_info_bit_depth_from_pix_fmt(pix_fmt, stream.value("bits_per_raw_sample", Json())));
  v["chroma"] = optional_json(media_info_chroma_from_pix_fmt(pix_fmt));
  v["bitrate"] = optional_json(bitrate);
  v["hdr"] = optional_json(hdr);
  v["colorSpace"] = member(stream, "color_space") ? stream["color_space"] : Json(nullptr);
  v["colorPrimaries"] = member(stream, "color_primaries") ? stream["color_primaries"] : Json(nullptr);
  v["attachedPic"] = attached;
  v["raw"] = std::move(raw);
  return v;
}

}  // namespace vesk::detail
