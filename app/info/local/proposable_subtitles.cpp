/*
 * Reads the file's subtitle track listing, keeps the tracks marked as text, and renames their
 * fields to the shape of a subtitle choice.
 */
#include "app/info/local/proposable_subtitles.h"

#include "app/info/labels/subtitle_tracks.h"

namespace vesk {

Json proposable_subtitle_tracks(const Json& file_path, const FfprobeOptions& probe) {
  Json listing = subtitle_track_listing(file_path, probe);
  Json out = Json::array();
  if (listing.value("ok", false) != true) return out;
  for (const Json& track : listing.value("tracks", Json::array())) {
    if (track.value("text", false) != true) continue;
    Json entry = Json::object();
    // The position is written as a text; a track without one gets "0".
    entry["code"] = std::to_string(track.value("index", 0));
    entry["name"] = track.value("label", std::string());
    entry["language"] = track.value("language", std::string());
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace vesk
