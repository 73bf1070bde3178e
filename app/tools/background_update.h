#pragma once
// The packaged build's quiet tool update: once per start, a minute after the
// launch, the tools are brought in line with the manifest (only what changed,
// and never yt-dlp or gallery-dl once installed, since they update
// themselves). Nothing reaches the page; the outcome goes to the log.
#include <chrono>

namespace vesk {

// Starts the daemon thread that waits `delai` (not cut short) and then runs
// run_background_tool_update(). Returns at once.
void maj_bins_linux_en_arriere_plan(std::chrono::milliseconds delai = std::chrono::seconds(60));

// One update on the calling thread: fetch, install, log "Linux binaries
// updated: [...]" or "Linux binaries update skipped: <failure>". Never throws.
void run_background_tool_update();

}  // namespace vesk
