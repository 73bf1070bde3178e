#pragma once
// The process layer's Windows side: the creation flag and executable suffix
// of tool runs, pausing and continuing a process through ntdll, the forced
// kill of a process tree, and the job object that makes every work process
// die with the application. Handles are the system's process handles
// (HANDLE), passed as void* so this header needs no <windows.h>.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::windows {

inline constexpr unsigned kCreateNoWindow = 0x08000000;  // CREATE_NO_WINDOW
inline constexpr std::string_view kExeSuffix = ".exe";
// The access right a process is opened with to stop or continue it.
inline constexpr unsigned kProcessSuspendResume = 0x0800;

// ok, and when not ok: "open" (the process cannot be opened) or the status
// the routine answered, in decimal (an NTSTATUS, negative for an error).
struct SignalResult {
  bool ok = true;
  std::optional<std::string> err;
};

// Opens `pid` with kProcessSuspendResume, calls the ntdll routine `routine`
// ("NtSuspendProcess" or "NtResumeProcess") on it and closes it: the
// routine's status (0 is success), nothing when the process cannot be
// opened. Throws OsError when the routine cannot be found (always off
// Windows).
std::optional<std::int32_t> nt_call_pid(std::uint32_t pid, std::string_view routine);

// Every thread of the process stopped (or continued): (true, nothing),
// (false, "open") or (false, status).
SignalResult suspend_process(std::uint32_t pid);
SignalResult resume_process(std::uint32_t pid);
// The job log's line when the pause (or the resume) of a job's main process
// failed: "[Error] Failed to open process for pausing." ("... for resuming.")
// when it could not be opened, else "[Error] Failed to pause: NTSTATUS "
// ("Failed to resume: ") and the status; nothing when it succeeded. The
// command then answers ok false, paused false after a pause, true after a
// resume: the job stays as it was.
std::optional<std::string> pause_failure_line(const SignalResult& result);
std::optional<std::string> resume_failure_line(const SignalResult& result);
// The same as a plain answer: true only on success; never throws.
bool suspend_pid(std::uint32_t pid);
bool resume_pid(std::uint32_t pid);

// "taskkill /F /T /PID <pid>".
std::vector<std::string> kill_tree_command(std::uint32_t pid);
// Runs kill_tree_command with no console window, its output captured and
// dropped (a process already gone is no error). Throws OsError when
// taskkill cannot start or does not end within 5 s.
void kill_tree(std::uint32_t pid);

// A job object whose processes the system kills when its last handle closes:
// this object's own handle, closed by the destructor. Throws OsError when it
// cannot be made (always off Windows).
class KillOnCloseJob {
 public:
  KillOnCloseJob();
  ~KillOnCloseJob();
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;

  // Puts the process in the job; what it starts from then on goes in with
  // it. False when the system refuses.
  bool assign(void* process) const;

 private:
  void* handle_ = nullptr;
};

// Puts a work process in the application's job, made at the first call and
// never closed, so the process and everything it starts later die with the
// application however it ends. A failure is silent; returns `process`.
void* bind_to_app_lifetime(void* process);

}  // namespace vesk::windows
