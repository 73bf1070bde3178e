#pragma once
// The Content-Security-Policy the page server sends with the page. The page
// can run tools, so nothing but its own files may run in it: scripts from
// its own origin only (no inline script, no eval), pictures from its own
// origin, inline data and the loopback image viewer, media from the
// loopback video server, connections to those servers alone, no plug-ins,
// frames or form posts. index.html carries a looser floor of the same rules
// in a meta tag (any loopback port), for a server that sends no header.
#include <string>

#include "platform/webview/page_server.h"

namespace vesk {

// The policy naming these two origins ("http://127.0.0.1:<port>"; an empty
// one is left out).
std::string page_security_policy(const std::string& image_viewer_origin, const std::string& video_server_origin);

// Sets the policy of this run (the image viewer's and the video server's
// held ports) on the server of the page.
void apply_page_security_policy(webview::PageServer& pages);

}  // namespace vesk
