// Page commands of the media stream interpretation: the subtitle tracks of a
// file and the subtitle languages of a selection.
#include "app/info/subtitle_tracks.h"
#include "app/shell/backend.h"

namespace vesk {

Json Backend::list_subtitle_tracks(const Json& file_path) { return subtitle_track_listing(file_path); }

Json Backend::list_selection_subtitle_languages(const Json& input_path) {
  return selection_subtitle_languages(input_path, [this](const Json& path) { return list_subtitle_tracks(path); });
}

}  // namespace vesk
