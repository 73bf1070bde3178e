/*
 * Composes the page's policy from the origins of the two loopback servers and hands it to the page
 * server.
 */
#include "app/shell/page_security.h"

#include "app/previews/image_viewer.h"
#include "app/previews/video_server.h"

namespace vesk {
namespace {

std::string with(const std::string& sources, const std::string& origin) {
  return origin.empty() ? sources : sources + " " + origin;
}

}  // namespace

std::string page_security_policy(const std::string& image_viewer_origin, const std::string& video_server_origin) {
  // With an image viewer on port 5001 and a video server on 5002, img-src gains only the first
  // origin, media-src only the second, and connect-src both.
  std::string servers = with(with("'self'", image_viewer_origin), video_server_origin);
  return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src " +
         with("'self' data: blob:", image_viewer_origin) + "; media-src " + with("'self' blob:", video_server_origin) +
         "; connect-src " + servers +
         "; font-src 'self' data:; manifest-src 'self'; worker-src 'self'; object-src 'none'; frame-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

void apply_page_security_policy(webview::PageServer& pages) {
  // The origins are read once, here; a port obtained later would be missing from the policy.
  pages.set_content_security_policy(page_security_policy(image_viewer().origin(), video_server_slot().origin()));
}

}  // namespace vesk
