#pragma once
// The container's descriptive rows (phone device, recording date, GPS
// location, then title, artist, album...), the ISO 6709 location label, the
// container format's name, and the summary of attached files.
#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/json.h"
#include "app/info/labels/media_labels_primitives.h"

namespace vesk {

struct MediaInfoGeneralTag {
  std::string_view label;
  std::array<std::string_view, 3> keys;  // looked up in order; empty entries unused
};

// The descriptive rows in display order with the tag keys of each.
inline constexpr std::array<MediaInfoGeneralTag, 16> kMediaInfoGeneralTags{{
    {"Title", {"title"}},
    {"Artist", {"artist"}},
    {"Album artist", {"album_artist", "album artist"}},
    {"Album", {"album"}},
    {"Track", {"track", "tracknumber"}},
    {"Disc", {"disc", "discnumber"}},
    {"Genre", {"genre"}},
    {"Year", {"date", "year"}},
    {"Composer", {"composer"}},
    {"Label", {"publisher", "label", "organization"}},
    {"Copyright", {"copyright"}},
    {"ISRC", {"isrc", "tsrc"}},
    {"BPM", {"bpm", "tbpm"}},
    {"ReplayGain (track)", {"replaygain_track_gain"}},
    {"ReplayGain (album)", {"replaygain_album_gain"}},
    // Vorbis comments name it COMMENTS as often as COMMENT.
    {"Comment", {"comment", "comments", "description"}},
}};

// Member formats of the QuickTime/ISO family by file extension.
// clang-format off
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kIsoFormatByExt{{
    {".mp4", "MPEG-4"}, {".m4v", "MPEG-4"}, {".m4a", "MPEG-4 Audio"},
    {".3gp", "3GPP"},   {".3g2", "3GPP2"},  {".mj2", "Motion JPEG 2000"},
}};
// clang-format on

struct MediaInfoGeneralTags {
  MediaInfoRows rows;
  std::set<std::string> used_keys;  // lower-case tag keys the rows consumed
  bool has_gps = false;             // a "GPS location" row was made
};

// Rows from the container's tags and, for a single-track audio file, its
// audio stream's tags (the container's value wins for one key).
MediaInfoGeneralTags media_info_general_tags(const Json& fmt_tags, const Json& stream_tags = nullptr);

// "48.85660° N, 2.35220° E · 35 m" from "+48.8566+002.3522+035/"; nullopt
// unless the text starts with a signed latitude and a signed longitude.
std::optional<std::string> media_info_iso6709_label(const Json& value);

// The container's name: for the QuickTime/ISO family the member format by
// extension ("MPEG-4"), else ffprobe's long name.
std::string media_info_format_label(const std::string& format_long, const Json& format_name, const Json& ext);

// "12 fonts", "1 font, 2 files", "1 file"; nullopt without attachments.
std::optional<std::string> media_info_attachments_label(const Json& streams);

}  // namespace vesk
