#pragma once
// What link information needs from the rest of the application, as plain
// functions so that the feature stays free of the command object: the
// gallery-dl preview of a post, the page's job log, and the cookie source of
// a run. The command object fills them in; tests put stand-ins in their place.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/json.h"

namespace vesk {

struct VideoInfoNeighbours {
  // The gallery-dl preview of a post (a GalleryPostPreview map; an empty
  // map or null when there is none). Runs gallery-dl on the calling thread.
  std::function<Json(const std::string& url, const std::optional<std::string>& cookies_txt)> gallery_post_preview;
  // One line for the page's job log.
  std::function<void(std::string_view line)> append_log;
  // The cookie source of a run (a CookieSource map: kind, cookies_txt,
  // browser_spec, auth_source) and yt-dlp's browser-cookie options with
  // whether they name the login profile.
  std::function<Json(const std::string& target, const std::optional<std::string>& cookies_txt, bool session,
                     bool youtube_anonymous)>
      select_cookie_source;
  std::function<std::pair<std::vector<std::string>, bool>()> default_cookie_args;

  // Calls that tolerate a neighbour that is not there: no preview, no log
  // line, no cookies.
  Json preview(const std::string& url, const std::optional<std::string>& cookies_txt) const;
  void log(std::string_view line) const;
  Json cookie_source(const std::string& target, const std::optional<std::string>& cookies_txt, bool session,
                     bool youtube_anonymous) const;
  std::pair<std::vector<std::string>, bool> browser_cookie_args() const;
};

}  // namespace vesk
