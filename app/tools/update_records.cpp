/*
 * Reads back the stored times of the tools' update checks, turns such times into text and out of
 * it, and finds out whether a tool is busy. local_now and format_local_iso produce a time as text;
 * update_last_checks reads it from a record through parse_local_iso. A LocalDateTime holds
 * wall-clock fields counted as if they were UTC, so the zone offset matters in local_now and
 * nowhere after it. Records come from disk and busy tools from the process list at each call, with
 * nothing kept between calls.
 */
#include "app/tools/update_records.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/iso_time.h"
#include "app/core/json_store.h"
#include "app/core/text.h"
#include "app/tools/binaries.h"
#include "app/tools/tool_run.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace vesk {
namespace {

// Linux ends the comm file with a newline and cuts the name to 15 characters, so the result suits
// a prefix test, not a comparison with a long file name.
std::optional<std::string> process_name(pid_t pid) {
  std::optional<std::string> comm = read_file_bytes("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return std::nullopt;
  while (!comm->empty() && comm->back() == '\n') comm->pop_back();
  return comm;
}

}  // namespace

LocalDateTime local_now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::localtime_r(&ts.tv_sec, &tm);
  // Adding the zone's offset to the UTC seconds gives the local wall clock: 12:00:00 UTC with
  // tm_gmtoff 3600 becomes 13:00:00. Nanoseconds are cut, not rounded, to microseconds.
  return LocalDateTime(seconds(ts.tv_sec + tm.tm_gmtoff) + microseconds(ts.tv_nsec / 1000));
}

std::string format_local_iso(LocalDateTime t) {
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<microseconds> hms(t - day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  if (long long us = hms.subseconds().count(); us != 0) {
    // Padding to six digits keeps the fraction's value: 58972 microseconds become ".058972".
    std::snprintf(buf, sizeof buf, ".%06lld", us);
    out += buf;
  }
  return out;
}

std::optional<LocalDateTime> parse_local_iso(std::string_view text) {
  // A zone (Z or an offset) would name another clock than local time.
  size_t sep = text.find_first_of("T ");
  // The search starts after the separator because the date has hyphens of its own:
  // "2026-03-14T09:26:53-05:00" is refused for the hyphen in its time part. A bare date has no
  // separator and skips this test.
  if (sep != std::string_view::npos && text.substr(sep + 1).find_first_of("Zz+-") != std::string_view::npos)
    return std::nullopt;
  // Without a zone the reader gives the written fields on the UTC clock,
  // which is what a local date-time without a zone is.
  std::optional<UtcMicros> fields = parse_iso8601(text);
  if (!fields) return std::nullopt;
  return LocalDateTime(fields->time_since_epoch());
}

fs::path update_state_file(std::string_view tool) {
  for (const auto& entry : kUpdateStateFiles)
    if (tool == entry.tool) return app_folders().documents_dir / entry.file;
  // An unknown tool gives an empty path, not an error.
  return {};
}

std::vector<std::pair<std::string, std::optional<LocalDateTime>>> update_last_checks() {
  std::vector<std::pair<std::string, std::optional<LocalDateTime>>> out;
  for (const auto& entry : kUpdateStateFiles) {
    Json record = read_json_file_safe(app_folders().documents_dir / entry.file, Json::object());
    std::optional<LocalDateTime> when;
    if (record.is_object()) {
      auto it = record.find("last_check");
      if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        when = parse_local_iso(it->get_ref<const std::string&>());
    }
    // Added even without a usable time, so each tool keeps its place in the result.
    out.emplace_back(entry.tool, when);
  }
  return out;
}

bool update_job_running(const std::function<bool()>& job_process_alive) {
  // Calling an empty std::function throws, hence the test first. A yes here saves the walk through
  // the process list.
  if (job_process_alive && job_process_alive()) return true;
  for (const auto& process : process::list_descendants(::getpid())) {
    std::optional<std::string> name = process_name(process.pid);
    if (!name) continue;  // ended meanwhile, or not readable
    std::string lower = to_lower_ascii(*name);
    for (const char* prefix : kUpdateBusyPrefixes)
      if (starts_with(lower, prefix)) return true;
  }
  return false;
}

std::optional<std::string> read_gallery_dl_version(const std::optional<fs::path>& path) {
  try {
    fs::path program = path ? *path : fs::path(get_binary_path("gallery-dl"));
    std::error_code ec;
    if (!fs::exists(program, ec)) return std::nullopt;
    ToolRun run = run_tool({program.string(), "--version"}, seconds(10));
    if (run.exit_code != 0) return std::nullopt;
    return trim(run.out);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vesk
