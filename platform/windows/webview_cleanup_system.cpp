// The system side of the web-view clean-up: the process table, command lines
// and the kill on Windows; the entry points answer at once elsewhere.
#include <stdexcept>

#include "platform/windows/webview_cleanup.h"

#if defined(_WIN32)
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)
namespace {

// Applies to each wait separately: once for taskkill to finish, and once more after it has been
// terminated.
constexpr DWORD kKillTimeoutMs = 5000;

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Both values mean failure: OpenProcess returns null, CreateToolhelp32Snapshot returns
  // INVALID_HANDLE_VALUE.
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// One Toolhelp snapshot of every process, with the creation times and the
// running state read on demand.
class SystemProcessTable : public ProcessTable {
 public:
  // Copies ids, parents and names out of the snapshot, whose handle closes at the end of the
  // constructor. Processes started later are unknown to this table, so a fresh view needs a new
  // object.
  SystemProcessTable() {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) throw OsError("process snapshot failed: error " + std::to_string(GetLastError()));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
      // The map sorts by id, so the listing order is kept apart.
      order_.push_back(entry.th32ProcessID);
      entries_[entry.th32ProcessID] = {entry.th32ParentProcessID,
                                       from_wide(entry.szExeFile, std::size(entry.szExeFile))};
    }
  }

  std::optional<ProcessInfo> find(std::uint32_t pid) override {
    auto found = entries_.find(pid);
    // An id that is not listed, or 0, is "no such process" and ends a climb through the parents. A
    // listed process that cannot be opened throws below instead, which callers treat as doubt
    // rather than as a missing parent.
    if (found == entries_.end() || pid == 0) return std::nullopt;
    ProcessInfo info;
    info.parent_pid = found->second.first;
    info.exe_name = found->second.second;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) throw OsError("cannot open process " + std::to_string(pid));
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it does not prove that it runs.
    info.running = GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
    FILETIME created{}, exited{}, kernel{}, user{};
    // If the times cannot be read, `started` stays empty and parent_of skips its age test.
    if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
      // Joins the two 32-bit halves; widening before the shift keeps the high one. High 1 and low
      // 5 give 4294967301.
      info.started = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    }
    return info;
  }

  // Every process for 0; the descendants of `pid` otherwise.
  std::vector<std::uint32_t> descendants(std::uint32_t pid) override {
    if (pid == 0) return order_;
    std::vector<std::uint32_t> found;
    std::vector<std::uint32_t> frontier{pid};
    // Walks down with a stack of ids whose children are still to be looked up. Reused ids can make
    // parent links form a loop, so an id already found is not pushed again; without that test the
    // walk might not end.
    while (!frontier.empty()) {
      std::uint32_t parent = frontier.back();
      frontier.pop_back();
      for (std::uint32_t child : order_) {
        if (child != parent && entries_[child].first == parent &&
            std::find(found.begin(), found.end(), child) == found.end()) {
          found.push_back(child);
          frontier.push_back(child);
        }
      }
    }
    return found;
  }

 private:
  std::vector<std::uint32_t> order_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> entries_;
};

// ntdll's NtQueryInformationProcess with ProcessCommandLineInformation.
std::string command_line_of(std::uint32_t pid) {
  using Query = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
  static const auto query = system_function<Query>("ntdll", "NtQueryInformationProcess");
  constexpr ULONG kProcessCommandLineInformation = 60;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) throw OsError("cannot open process " + std::to_string(pid));
  ULONG needed = 0;
  // The first call has no buffer and only asks for the size, so its status is ignored and `needed`
  // tells whether it worked.
  query(process.get(), kProcessCommandLineInformation, nullptr, 0, &needed);
  if (needed == 0) throw OsError("no command line for process " + std::to_string(pid));
  std::vector<unsigned char> buffer(needed);
  // A negative NTSTATUS is an error.
  if (query(process.get(), kProcessCommandLineInformation, buffer.data(), needed, &needed) < 0) {
    throw OsError("cannot read the command line of process " + std::to_string(pid));
  }
  struct UnicodeString {
    USHORT length;
    USHORT maximum_length;
    wchar_t* buffer;
  };
  // The result starts with this header, and its pointer leads to characters stored further on in
  // the same buffer, so `buffer` must live until the text is converted. `length` counts bytes: 84
  // means 42 UTF-16 units.
  const auto* text = reinterpret_cast<const UnicodeString*>(buffer.data());
  return from_wide(text->buffer, text->length / sizeof(wchar_t));
}

}  // namespace

int taskkill(std::uint32_t pid) {
  // CreateProcessW may write into its command line, so it gets a modifiable string and not a
  // literal.
  std::wstring command = L"taskkill /F /PID " + std::to_wstring(pid);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    throw OsError("cannot start taskkill: error " + std::to_string(GetLastError()));
  }
  // The caller owns both returned handles; the wrappers close them on the throwing path too.
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (WaitForSingleObject(process.get(), kKillTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    // TerminateProcess only requests the end, so this waits for it to take effect before reporting
    // the failure.
    WaitForSingleObject(process.get(), kKillTimeoutMs);
    throw OsError("taskkill did not end in time");
  }
  // Starts as a failure, so an exit code that cannot be read is not taken for a successful kill.
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

std::unique_ptr<ProcessTable> system_process_table() { return std::make_unique<SystemProcessTable>(); }

std::vector<std::uint32_t> snapshot_webview_pids(std::string_view our_exe_name, std::string_view profile_marker) {
  try {
    // One table serves the whole search. If it cannot be built the result is empty and nothing
    // gets killed.
    SystemProcessTable table;
    return orphaned_webview_pids(table, our_exe_name, command_line_of, profile_marker);
  } catch (...) {
    return {};
  }
}

void start_background_cleanup(std::vector<std::uint32_t> pids, std::string our_exe_name,
                              std::filesystem::path trace_file) {
  if (pids.empty()) return;
  // The detached thread outlives this call, so it owns all three values. The reference inside
  // `kill` points to the thread's own copy of the name, which lasts as long as the kills do.
  std::thread([pids = std::move(pids), our_exe_name = std::move(our_exe_name), trace_file = std::move(trace_file)] {
    // An id freed since the snapshot may belong to another program by now:
    // each one is checked again right before its kill.
    KillProcess kill = [&our_exe_name](std::uint32_t pid) {
      // A new table for each id is what makes the check current; a shared one would repeat old
      // answers.
      SystemProcessTable table;
      std::optional<ProcessInfo> info = table.find(pid);
      // Returning 1 makes a skipped process count as not killed in the closing trace line. A host
      // in doubt counts as alive, so it is skipped too.
      if (!info || !is_webview_exe(info->exe_name) || webview_host_is_alive(table, pid, our_exe_name)) return 1;
      return taskkill(pid);
    };
    cleanup_specific_pids(pids, kill, trace_file);
  }).detach();
}

// Runs on the caller's thread, one kill after another, so a taskkill that hangs delays the
// shutdown. The ids are gathered before the first kill, and exit statuses are ignored because a
// process may already have ended by its turn.
void cleanup_webview_zombies() {
  try {
    SystemProcessTable table;
    for (std::uint32_t pid : own_webview_child_pids(table, GetCurrentProcessId())) {
      try {
        taskkill(pid);
      } catch (...) {
        // Shutdown goes on.
      }
    }
  } catch (...) {
    // Shutdown goes on.
  }
}

#else

std::unique_ptr<ProcessTable> system_process_table() {
  throw std::runtime_error("the process table of this layer exists only on Windows");
}
// The low-level calls throw here, while the entry points below do nothing, so shared start-up and
// shutdown code can call those without a platform check.
int taskkill(std::uint32_t) { throw std::runtime_error("taskkill exists only on Windows"); }
std::vector<std::uint32_t> snapshot_webview_pids(std::string_view, std::string_view) { return {}; }
// The Windows signature takes its arguments by value for its thread.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void start_background_cleanup(std::vector<std::uint32_t>, std::string, std::filesystem::path) {}
void cleanup_webview_zombies() {}

#endif

}  // namespace vesk::windows
