#pragma once
// A flat playlist listing (yt-dlp run with "--flat-playlist --dump-json": one
// JSON object a line, one line per entry, nothing downloaded) read into the
// entries the page shows. Pure; shared by the playlist command and the
// summary of a video-info run.
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// The watch page of a YouTube video id: this prefix, then the id.
inline constexpr std::string_view kYoutubeWatchUrlPrefix = "https://www.youtube.com/watch?v=";

struct FlatPlaylist {
  Json urls = Json::array();     // each entry's link, in the listing's order
  Json entries = Json::array();  // one PlaylistEntry {url, id, title, duration, thumbnail} per link
};

// Lines that are blank, not JSON, not an object, or without a link are
// skipped. An entry's link is its "url", else its "webpage_url", else the
// YouTube watch page of an 11-character video id ([A-Za-z0-9_-]). Throws
// std::invalid_argument when a "duration" reads as no number.
FlatPlaylist parse_flat_playlist_entries(std::string_view text);

}  // namespace vesk
