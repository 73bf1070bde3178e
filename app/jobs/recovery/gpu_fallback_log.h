#pragma once
// The last GPU-to-CPU encoder fallbacks, kept for the diagnostic report:
// "gpu_fallbacks.json" in the data folder's "cache", a JSON array of
// {"date", "encoder", "replacement", "error"}, oldest first, at most 20.
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::jobs {

inline constexpr size_t kGpuFallbacksKept = 20;

std::filesystem::path gpu_fallbacks_file();

// Appends one entry (the date is the local time to the second; the error line
// is cut to 300 characters) and keeps the newest 20. A file that cannot be
// read as an array starts a new list; a write failure is logged
// ("[GPU] fallback not recorded: ...") and never reaches the caller.
void record_gpu_fallback(const std::string& encoder, const std::string& replacement,
                         const std::optional<std::string>& error_line);

}  // namespace vesk::jobs
