// The General section: the file on disk, the container and its tags.
#include <set>

#include "app/core/text.h"
#include "app/info/details/media_details_sections.h"
#include "app/info/labels/media_labels.h"
#include "app/info/labels/media_labels_values.h"
#include "app/info/probing/file_status.h"

namespace vesk::detail {

namespace fs = std::filesystem;
using media_values::member;
using media_values::text_of;

namespace {

// The modification time comes from the file's status; when that can't be read the field is null
// and the rest of the section is still built.
Json modified_at(const fs::path& path) {
  auto status = file_status(path);
  return status ? Json(status->modified_at) : Json(nullptr);
}

std::string container_name(const MediaDetailsInput& in) {
  // substr(1) drops the leading dot and would throw on an empty string, so in.ext may be non-empty
  // only when the path itself has an extension. "clip.mkv" gives "MKV".
  if (!in.ext.empty()) return upper_ascii(in.path.filename().extension().string().substr(1));
  std::string name = text_of(member(*in.format, "format_name"));
  // Keeps the first of the comma-separated demuxer names: "mov,mp4,m4a" becomes "MOV". Without a
  // comma, find returns npos and the whole name stays.
  name = name.substr(0, name.find(','));
  return name.empty() ? "UNKNOWN" : upper_ascii(name);
}

std::int64_t count_type(const Json& streams, std::string_view type) {
  std::int64_t n = 0;
  for (const Json& s : streams)
    if (text_of(member(s, "codec_type")) == type) ++n;
  return n;
}

// The tags of the one audio stream of a file without real video (Ogg keeps
// an Opus or Vorbis file's tags there).
Json lone_audio_tags(const Json& streams) {
  const Json* lone = nullptr;
  for (const Json& s : streams) {
    std::string type = text_of(member(s, "codec_type"));
    // Cover art doesn't count as video. The loop runs through to the end because a real video or
    // second audio stream after the first audio stream also rules the tags out.
    if (type == "video" && !is_attached_picture(s)) return nullptr;
    if (type != "audio") continue;
    if (lone) return nullptr;
    lone = &s;
  }
  return lone ? map_field(*lone, "tags") : Json(nullptr);
}

}  // namespace

// in.format and in.streams are dereferenced unchecked, so both must be set by the caller.
Json media_details_general(const MediaDetailsInput& in) {
  const Json& format = *in.format;
  const Json& streams = *in.streams;
  Json g = Json::object();
  g["fileName"] = in.path.filename().string();
  g["container"] = container_name(in);
  g["size"] = in.file_size;
  g["duration"] = in.image_mode || !in.duration ? Json(nullptr) : Json(*in.duration);
  g["bitrate"] = in.image_mode || !in.bitrate ? Json(nullptr) : Json(*in.bitrate);
  g["modifiedAt"] = modified_at(in.path);

  Json raw = Json::array();
  append_row(raw, "Complete name", in.path.string());
  std::string folder = in.path.parent_path().string();
  // A bare relative name has an empty parent path, shown as the current folder.
  append_row(raw, "Folder", folder.empty() ? "." : folder);
  // Only the last extension is split off: "a.tar.gz" gives the name "a.tar" and the extension
  // "GZ".
  append_row(raw, "File name", in.path.filename().stem().string());
  if (!in.ext.empty())
    append_row(raw, "File extension", upper_ascii(in.path.filename().extension().string().substr(1)));
  if (!in.image_mode) {
    if (auto long_name = media_info_clean(format.value("format_long_name", Json()))) {
      append_row(raw, "Format", media_info_format_label(*long_name, format.value("format_name", Json()), in.ext));
    }
    // The container's own code (an MP4's major brand), not the list of
    // demuxers that read it ("mov,mp4,m4a,3gp,3g2,mj2").
    append_row(raw, "Codec ID", media_info_tag(map_field(format, "tags"), "major_brand"));
  }
  auto nb_streams = media_values::number_of(member(format, "nb_streams"));
  if (nb_streams && *nb_streams != 0) append_row(raw, "Stream count", text_of(member(format, "nb_streams")));
  if (in.chapter_count > 0) append_row(raw, "Chapter count", std::to_string(in.chapter_count));
  // A count of zero is false here, so the row appears only when such streams exist.
  if (auto n = count_type(streams, "data")) append_row(raw, "Data streams", std::to_string(n));
  if (auto n = count_type(streams, "attachment")) append_row(raw, "Attachments", std::to_string(n));

  Json tags = map_field(format, "tags");
  // In image mode the keys "tags", "hasGps" and "attachments" are absent rather than null, and the
  // container's tags all go on to the extra rows below.
  if (!in.image_mode) {
    MediaInfoGeneralTags general = media_info_general_tags(tags, lone_audio_tags(streams));
    Json rows = Json::array();
    append_rows(rows, general.rows);
    g["tags"] = std::move(rows);
    g["hasGps"] = general.has_gps;
    Json remaining = Json::object();
    for (const auto& [key, value] : tags.items()) {
      // Tags already used for the general rows are left out so they don't appear twice. The lookup
      // is in lower case, so used_keys must hold lower-case names; the remaining tags keep their
      // own spelling.
      if (!general.used_keys.contains(to_lower_ascii(key))) remaining[key] = value;
    }
    // Replaced only after the loop, which is still iterating over the old object.
    tags = std::move(remaining);
    auto attachments = media_info_attachments_label(streams);
    g["attachments"] = attachments ? Json(*attachments) : Json(nullptr);
  }
  append_rows(raw, media_info_extra_tag_fields(tags, kMediaInfoFormatTagLabels));
  g["raw"] = std::move(raw);
  return g;
}

}  // namespace vesk::detail
