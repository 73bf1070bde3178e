/*
 * Decides which web-view processes have lost their host, and runs a traced kill over a list of
 * ids. The decisions read a ProcessTable supplied by the caller and compare names in lower case.
 * The orphan search filters by executable name and command line, then climbs the parents looking
 * for a live host. The kill takes plain ids and a kill function, so finding and killing can happen
 * at different times. A read that throws leads to a process being left alone.
 */
#include "platform/windows/webview_cleanup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>

namespace vesk::windows {
namespace {

constexpr int kMaxAncestors = 8;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_webview(const ProcessInfo& info) { return is_webview_exe(info.exe_name); }

// The parent of `child`, nothing when it is gone or its id now belongs to a
// process that started after the child.
std::optional<ProcessInfo> parent_of(ProcessTable& table, const ProcessInfo& child) {
  // Ids are reused, so age decides: with a child started at 300, a "parent" started at 500 is
  // rejected, while equal times pass. When either time is unknown the parent is accepted as it
  // stands.
  std::optional<ProcessInfo> parent = table.find(child.parent_pid);
  if (parent && parent->started && child.started && *parent->started > *child.started) return std::nullopt;
  return parent;
}

void append_trace(const std::filesystem::path& file, std::string_view message) {
  try {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << trace_line(message, std::chrono::system_clock::now()) << '\n';
  } catch (...) {
    // A trace line that cannot be written is dropped.
  }
}

}  // namespace

bool is_webview_exe(std::string_view exe_name) { return lower(exe_name) == kWebviewExe; }

bool webview_host_is_alive(ProcessTable& table, std::uint32_t pid, std::string_view our_exe_name) {
  try {
    std::optional<ProcessInfo> self = table.find(pid);
    if (!self) return true;  // gone while we looked: nothing to decide
    std::optional<ProcessInfo> current = parent_of(table, *self);
    for (int i = 0; i < kMaxAncestors; ++i) {
      if (!current) return false;
      // The first ancestor that is not a web view settles the answer; nothing above it is looked
      // at.
      if (!is_webview(*current)) return current->running && lower(current->exe_name) == lower(our_exe_name);
      current = parent_of(table, *current);
    }
    return false;
  } catch (...) {
    return true;
  }
}

std::vector<std::uint32_t> own_webview_child_pids(ProcessTable& table, std::uint32_t self) {
  try {
    std::vector<std::uint32_t> found;
    for (std::uint32_t pid : table.descendants(self)) {
      std::optional<ProcessInfo> info = table.find(pid);
      // One id that has vanished since the listing empties the whole result, the same as a failed
      // read.
      if (!info) return {};
      if (is_webview(*info)) found.push_back(pid);
    }
    return found;
  } catch (...) {
    return {};
  }
}

std::vector<std::uint32_t> orphaned_webview_pids(ProcessTable& table, std::string_view our_exe_name,
                                                 const std::function<std::string(std::uint32_t)>& command_line,
                                                 std::string_view profile_marker) {
  std::vector<std::uint32_t> found;
  // An empty marker would be found in every command line and so select every orphan, whatever its
  // profile.
  if (profile_marker.empty()) return found;
  const std::string marker = lower(profile_marker);
  std::vector<std::uint32_t> all;
  try {
    // Id 0 stands for the whole table here: an orphan's parent is gone, so a walk down from a live
    // process would miss it.
    all = table.descendants(0);
  } catch (...) {
    return found;
  }
  for (std::uint32_t pid : all) {
    try {
      std::optional<ProcessInfo> info = table.find(pid);
      // The name is tested first so that command lines are read for web-view processes only.
      if (!info || !is_webview(*info)) continue;
      if (lower(command_line(pid)).find(marker) == std::string::npos) continue;
      if (!webview_host_is_alive(table, pid, our_exe_name)) found.push_back(pid);
    } catch (...) {
      // A process that cannot be read is left alone.
    }
  }
  return found;
}

void cleanup_specific_pids(const std::vector<std::uint32_t>& pids, const KillProcess& kill,
                           const std::filesystem::path& trace_file) {
  if (pids.empty()) return;
  try {
    append_trace(trace_file, "--- BACKGROUND CLEANUP (targeting " + std::to_string(pids.size()) + " PIDs) ---");
    std::size_t killed = 0;
    for (std::uint32_t pid : pids) {
      try {
        // Only exit status 0 counts. With three ids where one returns 0, one returns 1 and one
        // throws, the trace says "1/3 processes killed."
        if (kill(pid) == 0) ++killed;
      } catch (...) {
        // One process that cannot be killed does not stop the others.
      }
    }
    append_trace(trace_file, "Background cleanup finished: " + std::to_string(killed) + "/" +
                                 std::to_string(pids.size()) + " processes killed.");
  } catch (const std::exception& e) {
    append_trace(trace_file, std::string("Background cleanup error: ") + e.what());
  }
}

std::string trace_line(std::string_view message, std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // Rounding down, not towards zero, keeps the remainder non-negative even before the epoch.
  // 12.034005 s gives 12 whole seconds and 34005 microseconds, printed as ".034005" thanks to the
  // zero padding.
  const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - whole).count();
  const auto seconds = static_cast<std::time_t>(whole.count());
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string("[") + stamp;
  if (micros != 0) {
    char fraction[24];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    line += fraction;
  }
  return line + "] " + std::string(message);
}

}  // namespace vesk::windows
