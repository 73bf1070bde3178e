#pragma once
// How many media items (images and videos) a post holds, counted by gallery-dl
// in simulation mode without downloading, and whether gallery-dl was turned
// away for want of a sign-in. Serves the page (before it offers "this item or
// the whole post") and the browser extension's gallery probe, which has no
// command object; keeps no state, so any number of counts can run at once.
#include <chrono>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/jobs/engine/gallery_probe_run.h"

namespace vesk::jobs {

// The count record, one of three shapes:
//   {"ok": true, "count": n, "signIn": bool}   gallery-dl ran (whatever its exit status)
//   {"ok": false, "count": 0, "error": text}   the run failed ("Timeout" past the limit)
//   {"ok": false, "count": 0}                  gallery-dl is not installed
// `cookies_txt` (an empty text counts as none) goes before the synced
// snapshot; `quoted` asks for a quoted post's media too (the X retry sets
// it). An error while choosing or writing the cookies reaches the caller.
Json probe_gallery_count(const std::string& url, const std::optional<std::string>& cookies_txt = std::nullopt,
                         bool quoted = false, std::chrono::milliseconds timeout = kGalleryProbeTimeout);

}  // namespace vesk::jobs
