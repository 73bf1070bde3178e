// Page commands of online media information: thin wrappers over the link
// information of app/info, and the neighbours it calls.
#include "app/info/online/video_info.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

// Some of these callbacks capture this Backend by pointer, so the Backend must outlive the
// returned struct and every copy of it.
VideoInfoNeighbours Backend::video_info_neighbours() {
  VideoInfoNeighbours neighbours;
  neighbours.gallery_post_preview = [this](const std::string& url, const std::optional<std::string>& cookies_txt) {
    return gallery_previews.get_gallery_post_preview(url, cookies_txt, false);
  };
  // The line is only a view, passed straight on within the call; nothing here keeps it.
  neighbours.append_log = [this](std::string_view line) { jobs.js_append_log(line); };
  neighbours.select_cookie_source = [](const std::string& target, const std::optional<std::string>& cookies_txt,
                                       bool session, bool youtube_anonymous) {
    // This turns an optional string into an optional view without copying the text. The view
    // points into the caller's cookies_txt, which lives until the call returns. No value stays no
    // value, while an empty text stays a present, empty one.
    std::optional<std::string_view> text;
    if (cookies_txt) text = *cookies_txt;
    // The choice is flattened to JSON here, so the receiver of the callback does not depend on the
    // type that select_cookie_source returns.
    return select_cookie_source(target, text, session, youtube_anonymous).to_json();
  };
  neighbours.default_cookie_args = [] { return get_default_cookie_args(); };
  return neighbours;
}

void add_video_info_commands(CommandRegistry& registry) {
  using enum ParamType;
  // VideoInfo reads the page's values itself (an odd link or target is
  // answered in its result form).
  registry.add(
      {"cancel_video_info", {}, [](Backend& b, const CommandArgs&) { return b.video_info.cancel_video_info(); }});
  registry.add({"start_video_info_batch",
                {{"batch_id", Any}, {"targets", Any}, {"skip_cookies", Any, false}},
                [](Backend& b, const CommandArgs& a) {
                  return b.video_info.start_video_info_batch(a.any("batch_id"), a.any("targets"),
                                                             a.any("skip_cookies"));
                }});
  // Arguments are positional: a call with only a url gets false, null and null for the rest, and a
  // page that wants to pass cookies_txt must also send the two before it. A nullptr default is a
  // real default of JSON null; leaving the default out would make the parameter required.
  registry.add({"get_video_info",
                {{"url", Any},
                 {"skip_cookies", Any, false},
                 {"playlist_item_index", Any, nullptr},
                 {"cookies_txt", Any, nullptr}},
                [](Backend& b, const CommandArgs& a) {
                  return b.video_info.get_video_info(a.any("url"), a.any("skip_cookies"), a.any("playlist_item_index"),
                                                     a.any("cookies_txt"));
                }});
  // Neither parameter has a default, so both must be sent, though page_url may be null because Any
  // accepts it.
  registry.add(
      {"fetch_remote_thumbnail", {{"image_url", Any}, {"page_url", Any}}, [](Backend& b, const CommandArgs& a) {
         return b.video_info.fetch_remote_thumbnail(a.any("image_url"), a.any("page_url"));
       }});
}

}  // namespace vesk
