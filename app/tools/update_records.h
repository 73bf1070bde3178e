#pragma once
// The update records of the two self-updating tools (when their last
// successful update check ran, which version it left), the busy check that
// keeps tool updates away from running tools, and the gallery-dl version probe.
//
// Record file (documents_dir/ytdlp_update.json, gallerydl_update.json):
//   {"last_check": "2026-03-14T09:26:53.058972", "version": "2026.03.13"}
// with local time without a zone; "version" is null when it could not be read.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

struct UpdateStateFile {
  const char* tool;
  const char* file;
};
inline constexpr std::array<UpdateStateFile, 2> kUpdateStateFiles{{
    {"yt-dlp", "ytdlp_update.json"},
    {"gallery-dl", "gallerydl_update.json"},
}};
inline constexpr long kUpdateCheckIntervalS = 86400;
inline constexpr std::array<const char*, 5> kUpdateBusyPrefixes{"yt-dlp", "gallery-dl", "ffmpeg", "ffprobe",
                                                                "gifsicle"};

// A local calendar date and time of day with microseconds, without a zone.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;

LocalDateTime local_now();
// "2026-03-14T09:26:53.058972"; the fraction is left out when it is zero.
std::string format_local_iso(LocalDateTime t);
// A date ("2026-03-14", midnight) or a date and time without a zone;
// nothing for any other text.
std::optional<LocalDateTime> parse_local_iso(std::string_view text);

// The record file of `tool` in documents_dir.
std::filesystem::path update_state_file(std::string_view tool);

// `update_last_checks`: each tool of kUpdateStateFiles, in order, with the
// time of its last successful check, or nothing when the record is missing,
// unreadable, or its last_check absent, empty or not a date-time.
std::vector<std::pair<std::string, std::optional<LocalDateTime>>> update_last_checks();

// `update_job_running`: true when `job_process_alive` says the job's
// process runs, or when a descendant of this process has a name that, in
// lower case, begins with one of kUpdateBusyPrefixes. Starts no process.
bool update_job_running(const std::function<bool()>& job_process_alive);

// `read_gallery_dl_version`: what gallery-dl prints for "--version" (exit 0,
// trimmed, possibly empty), at `path` or where get_binary_path finds it;
// nothing on any failure. No network.
std::optional<std::string> read_gallery_dl_version(const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace vesk
