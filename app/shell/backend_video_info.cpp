// Page commands of online media information: thin wrappers over the link
// information of app/info, and the neighbours it calls.
#include "app/info/video_info.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"

namespace vesk {

VideoInfoNeighbours Backend::_video_info_neighbours() {
  VideoInfoNeighbours neighbours;
  neighbours.gallery_post_preview = [this](const std::string& url, const std::optional<std::string>& cookies_txt) {
    return get_gallery_post_preview(url, cookies_txt ? Json(*cookies_txt) : Json(nullptr), false);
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

Json Backend::get_video_info(const Json& url, const Json& skip_cookies, const Json& playlist_item_index,
                             const Json& cookies_txt) {
  return video_info.get_video_info(url, skip_cookies, playlist_item_index, cookies_txt);
}

Json Backend::start_video_info_batch(const Json& batch_id, const Json& targets, const Json& skip_cookies) {
  return video_info.start_video_info_batch(batch_id, targets, skip_cookies);
}

Json Backend::cancel_video_info() { return video_info.cancel_video_info(); }

Json Backend::fetch_remote_thumbnail(const Json& image_url, const Json& page_url) {
  return video_info.fetch_remote_thumbnail(image_url, page_url);
}

}  // namespace vesk
