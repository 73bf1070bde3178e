#pragma once
// The sections of one MediaDetails record, each built from the analysis's
// single ffprobe document (internal to the analysis; tests use
// get_media_details).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/info/labels/media_labels_rows.h"

namespace vesk::detail {

// What every section step shares.
struct MediaDetailsInput {
  std::filesystem::path path;  // as the page gave it, lexically normalised
  std::string ext;             // lower case with its dot, or ""
  bool image_mode = false;
  const Json* data = nullptr;     // the whole ffprobe document
  const Json* format = nullptr;   // its "format" map ({} when missing)
  const Json* streams = nullptr;  // its "streams" list ([] when missing)
  std::size_t chapter_count = 0;
  std::int64_t file_size = 0;
  std::optional<double> duration;       // the container's
  std::optional<std::int64_t> bitrate;  // the container's overall bit rate
  // Why the picture was not decoded (too large), for the user.
  std::optional<std::string> note;
  // The ICC profile of a picture the document cannot carry it for (HEIF).
  std::optional<std::string> icc;
};

// Where a stream stands among the file's streams.
struct StreamPlace {
  std::int64_t index_in_type = 0;  // maps already in its list
  std::int64_t video_count = 0;    // real video streams (attached pictures aside)
  std::int64_t audio_count = 0;
  bool single_audio_file = false;  // one audio stream and no real video
};

// What a stream's first decoded frame says that the stream itself may not.
struct FirstFrame {
  Json side_data = Json::array();          // its side data, merged into an HDR stream's
  std::optional<std::string> field_order;  // its scan ("tt", "bb", "progressive") for a stream that gives none
};

bool is_attached_picture(const Json& stream);
std::string upper_ascii(std::string text);
// A codec outside the tables of readable names: the prober's long name
// without its glosses ("Ut Video", "RealVideo 4.0"), or the upper-cased
// codec name when the long name is missing or long; "Unknown" without a
// codec name.
std::string codec_common_name(const Json& stream, const std::string& codec_name);
// "H.264", "H.265", "VP9", "MJPEG"... by lower-case codec name.
std::optional<std::string> video_codec_display_name(std::string_view codec_name);

Json media_details_general(const MediaDetailsInput& in);
Json media_details_image(const MediaDetailsInput& in, const Json& stream);
// `first_frame`: what this stream's first frame said ({} for all but the file's first video stream).
Json media_details_video(const MediaDetailsInput& in, const Json& stream, const StreamPlace& place,
                         const FirstFrame& first_frame);
// `payload_bytes`: the stream's own bytes, read for the one stream of a
// sound file that states no bit rate.
Json media_details_audio(const MediaDetailsInput& in, const Json& stream, const StreamPlace& place,
                         std::optional<std::int64_t> payload_bytes = std::nullopt);
Json media_details_subtitle(const MediaDetailsInput& in, const Json& stream, const StreamPlace& place);

// Appends each row as {"label", "value"}.
void append_rows(Json& raw, const MediaInfoRows& rows);
void append_row(Json& raw, const std::string& label, const std::optional<std::string>& value);

// A stream's "tags" or "disposition" map: {} when missing or null; throws
// std::invalid_argument for another shape (the analysis then fails).
Json map_field(const Json& stream, const char* key);

}  // namespace vesk::detail
