// Page commands of gallery posts: the post preview and the media count.
// Thin wrappers over app/jobs.
#include <stdexcept>

#include "app/core/json_values.h"
#include "app/jobs/gallery_count.h"
#include "app/shell/backend.h"

namespace vesk {

namespace {

std::string link_of(const Json& url) {
  if (!url.is_string()) throw std::invalid_argument("url must be a text");
  return url.get<std::string>();
}

std::optional<std::string> cookies_of(const Json& cookies_txt) {
  if (cookies_txt.is_string()) return cookies_txt.get<std::string>();
  return std::nullopt;
}

}  // namespace

Json Backend::probe_gallery_post(const Json& url, const Json& cookies_txt) {
  return jobs::_probe_gallery_count(link_of(url), cookies_of(cookies_txt));
}

Json Backend::get_gallery_post_preview(const Json& url, const Json& cookies_txt, const Json& quoted) {
  return _gallery_previews.get_gallery_post_preview(link_of(url), cookies_of(cookies_txt), json_truthy(quoted));
}

}  // namespace vesk
