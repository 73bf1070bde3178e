#pragma once
// The diagnostic zip a user hands to support: "Vesk diagnostic <time>.zip"
// with the ends of the logs, the last failed jobs, the settings, the system
// facts, the GPU encoder records and a README, every part but the README
// cleaned by diag_scrub. Nothing is sent anywhere.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::size_t kDiagFailuresMax = 20;
inline constexpr std::uintmax_t kDiagLogMaxBytes = 5242880;

// Writes the zip into `dest_dir` (created when missing) through a ".part"
// file renamed into place, and returns its path. `now` (local time) names
// it; a name taken gets " (2)", " (3)" ... Throws when it cannot be written.
std::filesystem::path build_diagnostic_report(const std::filesystem::path& dest_dir,
                                              const std::filesystem::path& data_dir, const std::string& home,
                                              const Json& system_info, std::optional<std::tm> now = std::nullopt);

// The newest failed jobs of the history (neither successful nor cancelled),
// cleaned, at most `limit`.
Json diag_failures(const Json& history, const std::string& home, std::size_t limit = kDiagFailuresMax);

// The last `max_bytes` bytes of a file as UTF-8 text (invalid bytes
// replaced). Throws std::filesystem::filesystem_error when it cannot be read.
std::string diag_read_tail(const std::filesystem::path& path, std::uintmax_t max_bytes = kDiagLogMaxBytes);

// What a problem report attaches as its diagnostics: the cleaned settings,
// recent failures and GPU records of the zip, as one map.
Json diagnostic_attachment(const std::filesystem::path& data_dir, const std::string& home);

}  // namespace vesk
