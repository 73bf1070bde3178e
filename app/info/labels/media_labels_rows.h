#pragma once
// Rows for a stream's disposition flags and known tags, and the container's
// chapter list.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"
#include "app/info/labels/media_labels_primitives.h"

namespace vesk {

struct MediaInfoLabel {
  std::string_view key;
  std::string_view label;
};
using MediaInfoLabelTable = std::span<const MediaInfoLabel>;

// Disposition flags shown when set ("default" and "forced" are handled apart).
inline constexpr std::array<MediaInfoLabel, 15> kMediaInfoDispositionLabels{{
    {"hearing_impaired", "Hearing impaired"},
    {"visual_impaired", "Visual impaired"},
    {"original", "Original"},
    {"dub", "Dub"},
    {"comment", "Comment track"},
    {"lyrics", "Lyrics"},
    {"karaoke", "Karaoke"},
    {"captions", "Captions"},
    {"descriptions", "Descriptions"},
    {"metadata", "Metadata track"},
    {"dependent", "Dependent"},
    {"still_image", "Still image"},
    {"clean_effects", "Clean effects"},
    {"attached_pic", "Attached picture"},
    {"timed_thumbnails", "Timed thumbnails"},
}};

// Tags of one stream, in row order.
inline constexpr std::array<MediaInfoLabel, 5> kMediaInfoStreamTagLabels{{
    {"encoder", "Writing library"},
    {"creation_time", "Encoded date"},
    {"handler_name", "Handler"},
    {"vendor_id", "Vendor ID"},
    {"timecode", "Timecode"},
}};

// Tags of the container, in row order.
inline constexpr std::array<MediaInfoLabel, 16> kMediaInfoFormatTagLabels{{
    {"title", "Title"},
    {"comment", "Comment"},
    {"description", "Description"},
    {"copyright", "Copyright"},
    {"encoder", "Writing application"},
    {"creation_time", "Encoded date"},
    {"artist", "Artist"},
    {"album", "Album"},
    {"genre", "Genre"},
    {"date", "Date"},
    {"composer", "Composer"},
    {"major_brand", "Major brand"},
    {"minor_version", "Minor version"},
    {"compatible_brands", "Compatible brands"},
    {"lyrics", "Lyrics"},
    {"encoded_by", "Encoded by"},
}};

// One chapter as the page receives it: {index, start, end, title}.
struct MediaInfoChapter {
  std::int64_t index = 0;
  std::optional<double> start;
  std::optional<double> end;
  std::optional<std::string> title;
  bool operator==(const MediaInfoChapter&) const = default;
};
void to_json(Json& j, const MediaInfoChapter& chapter);

// "Default" and "Forced" (Yes/No) when the user has a choice of tracks
// (`several`), then a "Yes" row for every other known flag that is set.
MediaInfoRows media_info_disposition_fields(const Json& disposition, bool several = true);

// Rows for the tags that `label_map` names, in the table's order.
MediaInfoRows media_info_extra_tag_fields(const Json& tags, MediaInfoLabelTable label_map);

// The chapters of a whole ffprobe output, numbered from 1 in its order.
std::vector<MediaInfoChapter> media_info_chapters(const Json& data);

}  // namespace vesk
