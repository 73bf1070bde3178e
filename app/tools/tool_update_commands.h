#pragma once
// The page's tool update commands. yt-dlp and gallery-dl replace themselves
// when run with "-U"; each successful update writes the tool's record (time
// of the check, version left installed). Every failure becomes the map
// {"ok": false, "error": text}; nothing here throws.
#include "app/core/json.h"

namespace vesk {

// update_binaries: yt-dlp's self-update.
//   {"ok": true, "stdout", "stderr", "updated", "version", "last_check"}
Json update_ytdlp_command();
// update_gallery_dl: gallery-dl's self-update, same result form; "updated"
// compares the versions before and after.
Json update_gallery_dl_command();
// get_ytdlp_version: {"ok": true, "version", "last_check"} without network.
Json ytdlp_version_command();
// gallery-dl's version and the time of its last successful update check, as
// get_ytdlp_version gives yt-dlp's: {ok, version (or null), last_check (or null)}.
Json gallery_dl_version_command();

}  // namespace vesk
