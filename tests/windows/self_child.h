#pragma once
// This test program started again as a child that runs one helper test
// (a DISABLED_ test of the suite "Helper"), with its standard output on a
// pipe that the test reads line by line. Windows only.
#if defined(_WIN32)
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/hidden_run.h"

namespace vesk::windows::test {

inline std::string own_program() {
  wchar_t path[32768] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::string text;
  for (DWORD i = 0; i < length; ++i) text += static_cast<char>(path[i]);  // the build folder is ASCII
  return text;
}

// The value of "--<name>=value" on this program's command line.
inline std::optional<std::string> helper_argument(const std::string& name) {
  std::wstring prefix(name.begin(), name.end());
  prefix = L"--" + prefix + L"=";
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::optional<std::string> value;
  for (int i = 1; args != nullptr && i < count && !value; ++i) {
    std::wstring arg = args[i];
    if (arg.rfind(prefix, 0) == 0) value = std::string(arg.begin() + prefix.size(), arg.end());  // ASCII values
  }
  LocalFree(args);
  return value;
}

class SelfChild {
 public:
  // Runs the helper test `Helper.DISABLED_<helper>` with "--<key>=<value>"
  // arguments after it.
  explicit SelfChild(const std::string& helper, const std::vector<std::string>& extra = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&read_end_, &write_end_, &inherit, 0);
    SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    std::vector<std::string> argv = {own_program(), "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=Helper.DISABLED_" + helper};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string line = windows_command_line(argv);
    std::wstring command(line.begin(), line.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end_;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &startup, &info_) != FALSE;
    CloseHandle(write_end_);
    write_end_ = nullptr;
  }
  ~SelfChild() {
    if (started_) {
      TerminateProcess(info_.hProcess, 1);
      CloseHandle(info_.hProcess);
      CloseHandle(info_.hThread);
    }
    CloseHandle(read_end_);
  }
  SelfChild(const SelfChild&) = delete;
  SelfChild& operator=(const SelfChild&) = delete;

  bool started() const { return started_; }
  std::uint32_t pid() const { return info_.dwProcessId; }
  HANDLE process() const { return info_.hProcess; }
  HANDLE thread() const { return info_.hThread; }

  // The rest of the first output line that starts with `prefix`; nothing
  // when the output ends first (or after a minute, however loaded the
  // machine).
  std::optional<std::string> line_after(const std::string& prefix) {
    const ULONGLONG give_up = GetTickCount64() + 60000;
    for (;;) {
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      }
      DWORD available = 0;
      if (!PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
      if (available > 0) {
        std::string buffer(available, '\0');
        DWORD got = 0;
        if (!ReadFile(read_end_, buffer.data(), available, &got, nullptr)) return std::nullopt;
        pending_.append(buffer, 0, got);
        continue;
      }
      if (GetTickCount64() > give_up) return std::nullopt;
      Sleep(10);
    }
  }

  // Waits (a minute at most) for the child to end.
  bool ended() const { return WaitForSingleObject(info_.hProcess, 60000) == WAIT_OBJECT_0; }

 private:
  HANDLE read_end_ = nullptr;
  HANDLE write_end_ = nullptr;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
  std::string pending_;
};

// Waits (a minute at most) for the process behind `handle` to end.
inline bool process_ends(HANDLE handle) { return WaitForSingleObject(handle, 60000) == WAIT_OBJECT_0; }

}  // namespace vesk::windows::test
#endif
