#pragma once
// Playlists behind a link, listed without downloading anything: the page's
// playlist command (every entry with its link, id, title, duration and
// thumbnail, so that the queue fills at once) and the count probe that the
// browser extension asks before it sends a link (how many entries yt-dlp
// would take, and the first). Each runs yt-dlp on its calling thread with
// its own temporary cookie file, and shares nothing with the job engine.
#include <chrono>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk::jobs {

// Tests point these elsewhere; empty and zero mean the defaults (the
// start-up yt-dlp; 120 s for the listing, 20 s for the probe).
struct PlaylistRunOptions {
  std::string program;
  std::chrono::milliseconds timeout{0};
};

// {"ok": true, "urls", "entries"}; on failure {"ok": false, "error"[,
// "blocked"], "urls": [], "entries": []}. A first run that fails (or whose
// cookies or challenge solving fail) is repeated once without cookies; a
// YouTube block is not. The link must be a plain web link. Never throws.
Json get_playlist_urls(const std::string& url, const PlaylistRunOptions& options = {});

// {"ok": true, "count", "first"} from a flat listing of the link (the
// entries are the lines yt-dlp prints, its own "[...]" lines left out);
// {"ok": false, "count": 0} without a yt-dlp program; {"ok": false,
// "count": 0, "error": "Timeout"} past the limit (20 s by default); else
// {"ok": false, "count": 0, "error": <message>}. Errors while choosing the
// cookie source reach the caller.
Json probe_playlist_count(const std::string& url, const std::optional<std::string>& cookies_txt = std::nullopt,
                          const PlaylistRunOptions& options = {});

}  // namespace vesk::jobs
