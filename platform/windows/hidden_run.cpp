#include "platform/windows/hidden_run.h"

#include "platform/windows/com_call.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>

#include "platform/windows/process_control.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)
namespace {

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// Moves what the pipe holds now into `output` (up to the cap); false once
// the pipe is broken (every writer gone).
bool read_available(HANDLE pipe, std::string& output) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  while (available > 0) {
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) return false;
    std::size_t room = output.size() < kHiddenRunOutputCap ? kHiddenRunOutputCap - output.size() : 0;
    output.append(buffer, std::min<std::size_t>(got, room));
    available -= got;
  }
  return true;
}

}  // namespace

HiddenRunResult run_hidden_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) {
    throw OsError("cannot make a pipe: error " + std::to_string(GetLastError()));
  }
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  OwnedHandle nul(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  std::wstring command = to_wide(windows_command_line(argv));
  PROCESS_INFORMATION info{};
  // Started suspended so it is in the application's job before it can start
  // anything of its own.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, kCreateNoWindow | CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &info)) {
    throw OsError("cannot start " + (argv.empty() ? std::string() : argv[0]) + ": error " +
                  std::to_string(GetLastError()));
  }
  OwnedHandle process(info.hProcess);
  OwnedHandle thread(info.hThread);
  bind_to_app_lifetime(process.get());
  ResumeThread(thread.get());
  // Only the child holds the writing end now, so its end breaks the pipe.
  write_end.reset();

  HiddenRunResult result;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
  for (;;) {
    bool open = read_available(read_end.get(), result.output);
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
      // What the child wrote before it ended is in the pipe already.
      read_available(read_end.get(), result.output);
      break;
    }
    if (GetTickCount64() >= deadline) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 5000);
      throw OsError((argv.empty() ? std::string("the command") : argv[0]) + " did not end in time");
    }
    // Wakes at the child's end, or after a short while to read its output.
    WaitForSingleObject(process.get(), open ? 10 : 50);
  }
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

#else

HiddenRunResult run_hidden_capture(const std::vector<std::string>& argv, std::chrono::milliseconds) {
  throw OsError((argv.empty() ? std::string("a command") : argv[0]) + ": hidden runs exist only on Windows");
}

#endif

}  // namespace vesk::windows
