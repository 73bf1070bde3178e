#pragma once
// Web-view processes (the runtime's "msedgewebview2.exe" family) that a
// crashed instance left behind on Windows: the decisions over a process
// table, the background kill with its trace lines, and the entry points the
// start-up and shutdown call (they do nothing on Linux).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::windows {

inline constexpr std::string_view kWebviewExe = "msedgewebview2.exe";

// True for the runtime's executable name, letter case ignored.
bool is_webview_exe(std::string_view exe_name);

struct ProcessInfo {
  std::uint32_t parent_pid = 0;
  std::string exe_name;
  bool running = true;
  // Creation time in the system's units when known: a parent that started
  // after its child is another process that took over a freed id.
  std::optional<std::uint64_t> started;
};

// The system's processes. Methods may throw on a failed read (access denied,
// a process that ends while it is read).
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The process with this id; nothing when there is none.
  virtual std::optional<ProcessInfo> find(std::uint32_t pid) = 0;
  // Every descendant of `pid`, recursively, in the system's order.
  virtual std::vector<std::uint32_t> descendants(std::uint32_t pid) = 0;
};

// True when the instance hosting web-view process `pid` still runs: its first
// ancestor that is not a web-view process (at most 8 ancestors looked at) is
// running and named `our_exe_name` (letter case ignored). False for an orphan
// (no parent, another program, 8 web-view ancestors in a row); true on any
// failure, so a process in doubt is left alone.
bool webview_host_is_alive(ProcessTable& table, std::uint32_t pid, std::string_view our_exe_name);

// The web-view processes among the descendants of `self`, in listing order;
// empty when anything fails.
std::vector<std::uint32_t> own_webview_child_pids(ProcessTable& table, std::uint32_t self);

// The orphaned web-view processes of earlier instances: web-view processes
// whose host is gone and whose command line names `profile_marker` (the
// instance's own web-view data folder), so another program's processes are
// never taken.
std::vector<std::uint32_t> orphaned_webview_pids(ProcessTable& table, std::string_view our_exe_name,
                                                 const std::function<std::string(std::uint32_t)>& command_line,
                                                 std::string_view profile_marker);

// Runs the kill of one process: its exit status; throws when it cannot be
// started or does not end in time.
using KillProcess = std::function<int(std::uint32_t pid)>;

// Kills each id in order, appending to `trace_file` "--- BACKGROUND CLEANUP
// (targeting N PIDs) ---" and "Background cleanup finished: K/N processes
// killed." (or "Background cleanup error: …"). Nothing for an empty list.
// Never throws.
void cleanup_specific_pids(const std::vector<std::uint32_t>& pids, const KillProcess& kill,
                           const std::filesystem::path& trace_file);

// "[YYYY-MM-DD HH:MM:SS.ffffff] message" in local time, the dot and the
// microseconds left out when they are zero.
std::string trace_line(std::string_view message, std::chrono::system_clock::time_point now);

// The system's process table, read once when made (Windows); throws OsError
// off Windows.
std::unique_ptr<ProcessTable> system_process_table();
// "taskkill /F /PID <pid>" without a console window: its exit status; throws
// when it cannot start or does not end within 5 s (it is then ended).
int taskkill(std::uint32_t pid);

// The start-up snapshot of the orphans to kill: on Windows the web-view
// processes whose host is gone and whose command line names `profile_marker`;
// empty on Linux, at once.
std::vector<std::uint32_t> snapshot_webview_pids(std::string_view our_exe_name, std::string_view profile_marker);
// Kills `pids` on a detached thread of its own ("taskkill /F /PID <id>", no
// console window, 5 s each), each id checked again just before its kill, and
// traces into `trace_file`. Nothing when `pids` is empty.
void start_background_cleanup(std::vector<std::uint32_t> pids, std::string our_exe_name,
                              std::filesystem::path trace_file);
// The shutdown clean-up of this instance's own web-view processes (the
// descendants of this process); nothing on Linux.
void cleanup_webview_zombies();

}  // namespace vesk::windows
