/*
 * Stops, continues and kills processes by number, and ties child processes to the life of this
 * one. The suspend and resume functions all go through nt_call_pid and differ in how they report:
 * as a SignalResult, which the failure_line helpers turn into log text, or as a bool that swallows
 * exceptions. Killing a tree is left to an external command, while bind_to_app_lifetime relies on
 * a single job object shared by all its callers.
 */
#include "platform/windows/process_control.h"

#include <chrono>

#include "platform/windows/com_call.h"
#include "platform/windows/hidden_run.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/system_library.h"
#endif

namespace vesk::windows {
namespace {

// Keeps "could not open" apart from a status the routine returned: no status gives "open", while
// 0xC0000022 gives "-1073741790", the signed decimal form.
SignalResult signal_result(std::optional<std::int32_t> status) {
  if (!status) return {false, "open"};
  if (*status != 0) return {false, std::to_string(*status)};
  return {true, std::nullopt};
}

// An empty optional never equals 0, so a process that cannot be opened gives false without a test
// of its own.
bool succeeded(std::uint32_t pid, std::string_view routine) {
  try {
    return nt_call_pid(pid, routine) == 0;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> failure_line(const SignalResult& result, std::string_view gerund, std::string_view verb) {
  if (result.ok) return std::nullopt;
  if (result.err == "open") return "[Error] Failed to open process for " + std::string(gerund) + ".";
  return "[Error] Failed to " + std::string(verb) + ": NTSTATUS " + result.err.value_or("");
}

}  // namespace

std::optional<std::string> pause_failure_line(const SignalResult& result) {
  return failure_line(result, "pausing", "pause");
}
std::optional<std::string> resume_failure_line(const SignalResult& result) {
  return failure_line(result, "resuming", "resume");
}

SignalResult suspend_process(std::uint32_t pid) { return signal_result(nt_call_pid(pid, "NtSuspendProcess")); }
SignalResult resume_process(std::uint32_t pid) { return signal_result(nt_call_pid(pid, "NtResumeProcess")); }
bool suspend_pid(std::uint32_t pid) { return succeeded(pid, "NtSuspendProcess"); }
bool resume_pid(std::uint32_t pid) { return succeeded(pid, "NtResumeProcess"); }

std::vector<std::string> kill_tree_command(std::uint32_t pid) {
  return {"taskkill", "/F", "/T", "/PID", std::to_string(pid)};
}

// The captured result is ignored, so a failure that taskkill itself reports goes unnoticed here.
void kill_tree(std::uint32_t pid) { run_hidden_capture(kill_tree_command(pid), std::chrono::seconds(5)); }

#if defined(_WIN32)

namespace {
// Defined in both platform branches so that the one destructor at the end of the file needs no
// condition.
void close_job(void* job) { CloseHandle(job); }
}  // namespace

std::optional<std::int32_t> nt_call_pid(std::uint32_t pid, std::string_view routine) {
  using Routine = LONG(NTAPI*)(HANDLE);
  // The routine is looked up before the process is opened, so an exception from the lookup leaves
  // no handle behind.
  auto call = system_function<Routine>("ntdll", routine);
  HANDLE process = OpenProcess(kProcessSuspendResume, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  LONG status = call(process);
  CloseHandle(process);
  return static_cast<std::int32_t>(status);
}

KillOnCloseJob::KillOnCloseJob() : handle_(CreateJobObjectW(nullptr, nullptr)) {
  if (handle_ == nullptr) throw OsError("cannot make a job object: error " + std::to_string(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(handle_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    // The error is read before CloseHandle, which may change it. The handle is closed by hand
    // because the destructor does not run for an object whose constructor throws.
    DWORD error = GetLastError();
    CloseHandle(handle_);
    throw OsError("cannot set the job's kill on close: error " + std::to_string(error));
  }
}

bool KillOnCloseJob::assign(void* process) const { return AssignProcessToJobObject(handle_, process) != FALSE; }

// The job is made on the first call under the language's thread-safe static initialization. If
// making it throws, the static stays unset and the next call tries again. A refusal by assign is
// ignored, like an exception.
void* bind_to_app_lifetime(void* process) {
  try {
    // Left open on purpose: the system closes it when the process ends,
    // and that is what kills the job's processes.
    static const auto* job = new KillOnCloseJob();
    job->assign(process);
  } catch (...) {
    // The child runs on unbound.
  }
  return process;
}

#else

namespace {
void close_job(void*) {}
}  // namespace

// Off Windows this exception reaches callers of suspend_process and resume_process, whereas
// suspend_pid and resume_pid turn it into false.
std::optional<std::int32_t> nt_call_pid(std::uint32_t, std::string_view routine) {
  throw OsError("ntdll." + std::string(routine) + " exists only on Windows");
}

KillOnCloseJob::KillOnCloseJob() { throw OsError("job objects exist only on Windows"); }
bool KillOnCloseJob::assign(void*) const { return false; }

void* bind_to_app_lifetime(void* process) { return process; }

#endif

// Closing the last handle is what kills the job's processes.
KillOnCloseJob::~KillOnCloseJob() { close_job(handle_); }

}  // namespace vesk::windows
