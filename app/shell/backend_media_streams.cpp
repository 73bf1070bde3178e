// Page commands of the media stream interpretation: the subtitle tracks of a
// file and the subtitle languages of a selection. The listings read the
// page's value themselves (a missing or odd path is an empty listing).
#include "app/info/labels/subtitle_tracks.h"
#include "app/shell/page_commands.h"

namespace vesk {

void add_media_stream_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"list_selection_subtitle_languages", {{"input_path", Any}}, [](Backend&, const CommandArgs& a) {
                  return selection_subtitle_languages(a.any("input_path"),
                                                      [](const Json& path) { return subtitle_track_listing(path); });
                }});
  registry.add({"list_subtitle_tracks", {{"file_path", Any}}, [](Backend&, const CommandArgs& a) {
                  return subtitle_track_listing(a.any("file_path"));
                }});
}

}  // namespace vesk
