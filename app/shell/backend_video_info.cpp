// Page commands of online media information: thin wrappers over the link
// information of app/info, and the neighbours it calls.
#include "app/info/video_info.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

VideoInfoNeighbours Backend::_video_info_neighbours() {
  VideoInfoNeighbours neighbours;
  neighbours.gallery_post_preview = [this](const std::string& url, const std::optional<std::string>& cookies_txt) {
    return _gallery_previews.get_gallery_post_preview(url, cookies_txt, false);
  };
  neighbours.append_log = [this](std::string_view line) { jobs._js_append_log(line); };
  neighbours.select_cookie_source = [](const std::string& target, const std::optional<std::string>& cookies_txt,
                                       bool session, bool youtube_anonymous) {
    std::optional<std::string_view> text;
    if (cookies_txt) text = *cookies_txt;
    return select_cookie_source(target, text, session, youtube_anonymous).to_json();
  };
  neighbours.default_cookie_args = [] { return get_default_cookie_args(); };
  return neighbours;
}

void add_video_info_commands(CommandRegistry& registry) {
  using enum ParamType;
  // VideoInfo reads the page's values itself (an odd link or target is
  // answered in its result form).
  registry.add({"cancel_video_info", {}, [](Backend& b, const CommandArgs&) { return b.video_info.cancel_video_info(); }});
  registry.add({"start_video_info_batch",
                {{"batch_id", kAny}, {"targets", kAny}, {"skip_cookies", kAny, false}},
                [](Backend& b, const CommandArgs& a) {
                  return b.video_info.start_video_info_batch(a.any("batch_id"), a.any("targets"),
                                                             a.any("skip_cookies"));
                }});
  registry.add({"get_video_info",
                {{"url", kAny}, {"skip_cookies", kAny, false}, {"playlist_item_index", kAny, nullptr},
                 {"cookies_txt", kAny, nullptr}},
                [](Backend& b, const CommandArgs& a) {
                  return b.video_info.get_video_info(a.any("url"), a.any("skip_cookies"),
                                                     a.any("playlist_item_index"), a.any("cookies_txt"));
                }});
  registry.add({"fetch_remote_thumbnail", {{"image_url", kAny}, {"page_url", kAny}},
                [](Backend& b, const CommandArgs& a) {
                  return b.video_info.fetch_remote_thumbnail(a.any("image_url"), a.any("page_url"));
                }});
}

}  // namespace vesk
