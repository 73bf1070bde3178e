#pragma once
// Start-up marks and the two diagnostic files of a start, both in the data
// folder:
//   startup_profile.txt  the marks with their times, rewritten whole;
//   startup_debug.txt    append-only lines "[<local time>] [MAIN|TRACE] msg".
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct StartupMark {
  std::string label;
  double elapsed_ms = 0;  // since the clock origin
};

// Takes the clock origin (`_startup_t0`); the first call wins. A mark taken
// before it takes the origin itself.
void startup_clock_start();
// Appends (label, milliseconds since the origin). Thread-safe, never fails.
void startup_mark(std::string_view label);
std::vector<StartupMark> startup_marks();

// Rewrites startup_profile.txt from the marks taken so far. Never fails:
// any failure is swallowed.
void write_startup_profile();

// The profile's text for `marks`, with `date_text` on the Date line and
// `gpu_flags` (nothing: "N/A") on the GPU Flags line.
std::string format_startup_profile(const std::vector<StartupMark>& marks, const std::string& date_text,
                                   const std::optional<std::string>& gpu_flags);

// "YYYY-MM-DD HH:MM:SS.ffffff" in local time, the fraction left out when the
// microseconds are zero.
std::string startup_time_text(std::chrono::system_clock::time_point when);

// startup_debug.txt in the data folder.
std::filesystem::path startup_log_file();

// Appends one "[...] [MAIN] msg" line. Throws std::system_error when the file
// cannot be written (the launch sequence treats that like its own failures).
void log_main(std::string_view msg);
// Appends one "[...] [TRACE] msg" line; failures are ignored.
void trace(std::string_view msg);

}  // namespace vesk
