// Page commands of gallery posts: the post preview and the media count.
// Thin wrappers over app/jobs.
#include "app/jobs/gallery/gallery_count.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace {

// The cookies the page sent: a text, anything else counts as none.
std::optional<std::string> cookies_of(const Json& cookies_txt) {
  if (cookies_txt.is_string()) return cookies_txt.get<std::string>();
  return std::nullopt;
}

}  // namespace

void add_gallery_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add(
      {"probe_gallery_post", {{"url", Text}, {"cookies_txt", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
         return jobs::probe_gallery_count(a.text("url"), cookies_of(a.any("cookies_txt")));
       }});
  registry.add({"get_gallery_post_preview",
                {{"url", Text}, {"cookies_txt", Any, nullptr}, {"quoted", Any, false}},
                [](Backend& b, const CommandArgs& a) {
                  return b.gallery_previews.get_gallery_post_preview(a.text("url"), cookies_of(a.any("cookies_txt")),
                                                                     a.truthy("quoted"));
                }});
}

}  // namespace vesk
