/*
 * Reshapes a full media record into the smaller one a history entry keeps. The video streams are
 * first parted into cover pictures and real films; then the general part is filled, mostly from
 * the caller's facts, and the video part comes from the image section if there is one, else from
 * the first film. The audio part describes the first audio stream only. Values that are missing
 * become null rather than leaving their key out, and some are looked up by label in the sections'
 * raw rows.
 */
#include "app/info/details/history_detail.h"

#include "app/core/text.h"
#include "app/info/labels/media_labels.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

namespace {

using media_values::round_half_even;

// Returns a copy, and null for a missing key. find() on a value that is not an object also ends in
// null instead of throwing.
Json key_or_null(const Json& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? Json(nullptr) : *it;
}

// Zero counts as not set, so a 0 width or frame rate is treated like a missing one.
bool is_set_number(const Json& v) { return v.is_number() && v.get<double>() != 0; }

// The value of the first row labelled `label` (exact case), or null.
Json raw_value(const Json& fields, const std::string& label) {
  // A section without raw rows gives null, but a row that lacks "label", or a matching one that
  // lacks "value", makes at() throw.
  if (!fields.is_array()) return nullptr;
  for (const Json& row : fields)
    if (row.at("label") == label) return row.at("value");
  return nullptr;
}

Json list_of(const Json& md, const char* key) {
  Json v = key_or_null(md, key);
  return v.is_array() ? v : Json::array();
}

Json stream_size_line(const Json& raw) {
  Json size = raw_value(raw, "Stream size");
  Json share = raw_value(raw, "Stream size proportion");
  auto filled = [](const Json& v) { return v.is_string() && !v.get<std::string>().empty(); };
  // Joined only when both texts are there, as in "700 MiB (95%)"; otherwise the size stands alone,
  // or null when its row is missing too.
  if (filled(size) && filled(share)) return size.get<std::string>() + " (" + share.get<std::string>() + ")";
  return size;
}

Json cover_line(const Json& cover) {
  std::string codec = cover.value("codec", Json("")).is_string() ? cover.value("codec", std::string()) : "";
  // A cover's JPEG data carries the codec name of motion JPEG, which would mislead for a still
  // picture.
  if (codec == "MJPEG") codec = "JPEG";
  Json w = key_or_null(cover, "width"), h = key_or_null(cover, "height");
  std::string size;
  if (is_set_number(w) && is_set_number(h)) {
    size = std::to_string(w.get<std::int64_t>()) + " × " + std::to_string(h.get<std::int64_t>());
  }
  // Gives "JPEG 600 × 600" when both parts are known, else the one that is; with neither, the
  // result is an empty text, not null.
  if (!codec.empty() && !size.empty()) return codec + " " + size;
  return codec.empty() ? size : codec;
}

Json stream_shape(const Json& v) {
  // The reference is bound to a returned temporary, whose life lasts as long as the reference, so
  // the later lookups in it are valid.
  const Json& raw = key_or_null(v, "raw");
  Json out = Json::object();
  out["isImage"] = false;
  out["codec"] = key_or_null(v, "codec");
  out["profile"] = key_or_null(v, "profile");
  out["width"] = key_or_null(v, "width");
  out["height"] = key_or_null(v, "height");
  auto badge = resolution_badge(key_or_null(v, "width"), key_or_null(v, "height"));
  out["resolutionBadge"] = badge ? Json(*badge) : Json(nullptr);
  Json rate = key_or_null(v, "frameRate");
  // Rounded to two decimals: 23.976 is kept as 23.98.
  out["fps"] = is_set_number(rate) ? Json(round_half_even(rate.get<double>(), 2)) : Json(nullptr);
  out["frameRateMode"] = key_or_null(v, "frameRateMode");
  out["scanType"] = key_or_null(v, "scanType");
  out["bitDepth"] = key_or_null(v, "bitDepth");
  out["chroma"] = key_or_null(v, "chroma");
  out["bitrate"] = key_or_null(v, "bitrate");
  out["hdr"] = key_or_null(v, "hdr");
  out["colorSpace"] = raw_value(raw, "Matrix coefficients");
  out["colorPrimaries"] = raw_value(raw, "Color primaries");
  out["colorRange"] = raw_value(raw, "Color range");
  out["level"] = raw_value(raw, "Level");
  out["displayAspectRatio"] = key_or_null(v, "aspectRatio");
  out["frameCount"] = raw_value(raw, "Frame count");
  out["streamSize"] = stream_size_line(raw);
  return out;
}

Json image_shape(const Json& image, bool animated) {
  Json out = Json::object();
  // An animated picture is shown as a video would be, so isImage and isAnimation are opposites
  // here.
  out["isImage"] = !animated;
  out["isAnimation"] = animated;
  out["fps"] = key_or_null(image, "frameRate");
  out["bitrate"] = nullptr;
  out["frameDelay"] = key_or_null(image, "frameDelay");
  out["loop"] = key_or_null(image, "loop");
  out["codec"] = key_or_null(image, "format");
  out["width"] = key_or_null(image, "width");
  out["height"] = key_or_null(image, "height");
  out["displayAspectRatio"] = key_or_null(image, "aspectRatio");
  out["bitDepth"] = key_or_null(image, "bitDepth");
  out["chroma"] = key_or_null(image, "chroma");
  out["colorMode"] = key_or_null(image, "colorMode");
  out["compression"] = key_or_null(image, "compression");
  out["hasAlpha"] = key_or_null(image, "hasAlpha");
  Json frames = key_or_null(image, "frameCount");
  // Written as text, and a count of zero becomes null.
  out["frameCount"] = is_set_number(frames) ? Json(std::to_string(frames.get<std::int64_t>())) : Json(nullptr);
  return out;
}

Json bitrate_mode(const Json& a) {
  Json codec_value = key_or_null(a, "codec");
  std::string codec = codec_value.is_string() ? to_lower_ascii(codec_value.get<std::string>()) : "";
  // The mode is inferred from the codec, and the order matters. Lossless is settled first: PCM has
  // a constant rate, while others such as FLAC vary with the content. Opus, Vorbis and AAC are
  // then taken as variable, and whatever is left, such as MP3, is called constant only when a
  // bitrate is known.
  if (key_or_null(a, "compression") == "Lossless") return codec == "pcm" || codec == "wav" ? "CBR" : "VBR";
  if (codec == "opus" || codec == "vorbis" || codec == "aac") return "VBR";
  return is_set_number(key_or_null(a, "bitrate")) ? Json("CBR") : Json(nullptr);
}

Json audio_part(const Json& a) {
  const Json& raw = key_or_null(a, "raw");
  Json out = Json::object();
  for (const char* key :
       {"codec", "profile", "label", "bitrate", "channels", "channelLayout", "sampleRate", "bitDepth"})
    out[key] = key_or_null(a, key);
  out["bitrateMode"] = bitrate_mode(a);
  out["compressionMode"] = key_or_null(a, "compression");
  out["frameCount"] = raw_value(raw, "Frame count");
  out["streamSize"] = stream_size_line(raw);
  return out;
}

}  // namespace

// Holds the sections history_detail_from_media reads, all empty, so that a failed analysis still
// yields an entry built from the caller's facts.
Json empty_media_details() {
  return Json{{"general", Json{{"raw", Json::array()}}},
              {"video", Json::array()},
              {"audio", Json::array()},
              {"subtitles", Json::array()},
              {"image", nullptr}};
}

Json history_detail_from_media(const Json& md, const HistoryFileFacts& facts) {
  Json covers = Json::array(), films = Json::array();
  // A stream without the attachedPic key counts as a film. Without this split, the cover of a
  // music file would be described as its video.
  for (const Json& v : list_of(md, "video")) (v.value("attachedPic", false) ? covers : films).push_back(v);
  Json image = key_or_null(md, "image");
  // An empty image object counts as no image, so the file is then described by its streams.
  bool has_image = image.is_object() && !image.empty();
  Json general_map = key_or_null(md, "general");
  Json general_raw = general_map.is_object() ? key_or_null(general_map, "raw") : Json(nullptr);
  Json audio = list_of(md, "audio");
  // Covers are left out: one film, two audio tracks, one subtitle track and a cover make 4.
  std::size_t streams = films.size() + audio.size() + list_of(md, "subtitles").size();

  Json general = Json::object();
  general["container"] = facts.container;
  general["size"] = facts.file_size;
  general["duration"] = facts.duration;
  general["bitrate"] = facts.overall_bitrate ? Json(*facts.overall_bitrate) : Json(nullptr);
  general["completeName"] = facts.complete_name;
  if (has_image) {
    Json info = raw_value(key_or_null(image, "raw"), "Format/Info");
    // The longer format text is preferred, and the image's plain format fills in when that row is
    // missing or empty.
    general["formatLong"] = info.is_string() && !info.get<std::string>().empty() ? info : key_or_null(image, "format");
    general["streamCount"] = nullptr;
  } else {
    general["formatLong"] = raw_value(general_raw, "Format");
    // No streams at all gives null rather than a count of 0.
    general["streamCount"] = streams ? Json(streams) : Json(nullptr);
  }
  auto encoder = media_info_clean(facts.fmt_tags.is_object() ? key_or_null(facts.fmt_tags, "encoder") : Json());
  general["writingApplication"] = encoder ? Json(*encoder) : Json(nullptr);
  general["lastModified"] = facts.last_modified ? Json(*facts.last_modified) : Json(nullptr);
  general["cover"] = covers.empty() ? Json(nullptr) : cover_line(covers.front());

  Json video = nullptr;
  if (has_image) {
    // A nonzero frame count is what marks a picture as animated. Only then may the picture's own
    // duration, if it has one, replace the caller's.
    bool animated = is_set_number(key_or_null(image, "frameCount"));
    if (animated && is_set_number(key_or_null(image, "duration"))) general["duration"] = image["duration"];
    video = image_shape(image, animated);
  } else if (!films.empty()) {
    video = stream_shape(films.front());
  }
  Json out = Json::object();
  out["general"] = std::move(general);
  out["video"] = std::move(video);
  out["audio"] = audio.empty() ? Json(nullptr) : audio_part(audio.front());
  return out;
}

}  // namespace vesk
