/*
 * Forwards each call to the function the application filled in, and gives a neutral answer when
 * that function is empty, since calling an empty std::function throws.
 */
#include "app/info/online/video_info_neighbours.h"

namespace vesk {

Json VideoInfoNeighbours::preview(const std::string& url, const std::optional<std::string>& cookies_txt) const {
  if (!gallery_post_preview) return Json::object();
  Json preview = gallery_post_preview(url, cookies_txt);
  // Null or any other non-object becomes an empty object, so callers can look up members without
  // testing first.
  return preview.is_object() ? preview : Json::object();
}

void VideoInfoNeighbours::log(std::string_view line) const {
  if (append_log) append_log(line);
}

Json VideoInfoNeighbours::cookie_source(const std::string& target, const std::optional<std::string>& cookies_txt,
                                        bool session, bool youtube_anonymous) const {
  if (select_cookie_source) return select_cookie_source(target, cookies_txt, session, youtube_anonymous);
  // Null for both the cookie text and the browser makes a run go without cookies.
  return Json{{"kind", "none"}, {"cookies_txt", nullptr}, {"browser_spec", nullptr}, {"auth_source", "none"}};
}

std::pair<std::vector<std::string>, bool> VideoInfoNeighbours::browser_cookie_args() const {
  if (default_cookie_args) return default_cookie_args();
  return {{}, false};
}

}  // namespace vesk
