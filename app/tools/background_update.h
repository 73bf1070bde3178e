#pragma once
// The packaged build's quiet tool update: once per start, a minute after the
// launch, the tools are brought in line with the manifest (only what changed,
// and never yt-dlp or gallery-dl once installed, since they update
// themselves). Nothing reaches the page; the outcome goes to the log.
#include <chrono>

namespace vesk {

// Starts the daemon thread that waits `delay` (not cut short) and then runs
// run_background_tool_update(). Returns at once.
void update_linux_bins_in_background(std::chrono::milliseconds delay = std::chrono::seconds(60));

// One update on the calling thread: fetch, install, log "Linux binaries
// updated: [...]" or "Linux binaries update skipped: <failure>". Never throws.
void run_background_tool_update();

}  // namespace vesk
