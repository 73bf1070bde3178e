#pragma once
// What the previous run left, turned into queued packets at the next start:
// the crash log's new blocks (the last five) become crash reports; a session
// marker still on disk (the run did not end cleanly) becomes an exit report
// unless a block explains it or another start stopped that run, and its
// last saved session packet is queued with clean_exit false.
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::size_t kCrashBlocksPerCollection = 5;

// The number of crash reports queued. `marker` false leaves the marker and
// the stop file alone (another process's session). Throws on unexpected
// failures; its callers guard it.
int telemetry_collect_crashes(const std::filesystem::path& data_dir, const std::string& home,
                              const std::optional<Json>& machine = std::nullopt, bool marker = true);

}  // namespace vesk
