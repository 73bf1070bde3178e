// The layer's calls into the real system: run on Windows (or under wine);
// elsewhere they must refuse rather than pretend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/windows/webview_cleanup.h"
#include "platform/windows/webview_runtime.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vesk::windows {
namespace {

#if defined(_WIN32)

// Runs the process table, the task kill and the registry reader against live system state. A child
// with a known id, blocked on its input, gives the process tests something to find and to kill.
// The registry test writes its own values under the current user, reads them back through the
// reader and deletes the key at the end. Off Windows a single test takes the place of these.
std::string lower(std::string text) {
  // Taking the character as unsigned matters: tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A child that waits on its standard input until it is killed.
class WaitingChild {
 public:
  WaitingChild() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    EXPECT_TRUE(CreatePipe(&read_end_, &write_end_, &inherit, 0));
    // The child inherits the read end alone. The write end stays open and silent in this process,
    // so the child's read blocks and does not meet an end of input.
    SetHandleInformation(write_end_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end_;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // CreateProcessW may write into its command line, so it needs a buffer of its own and not a
    // literal. The /k switch keeps cmd running.
    std::wstring command = L"cmd.exe /q /k";
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &info_));
  }
  ~WaitingChild() {
    // Comes before the write end is closed, so the child is killed and does not leave on an end of
    // input. If a test has killed it already, the call only fails.
    TerminateProcess(info_.hProcess, 1);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
    CloseHandle(read_end_);
    CloseHandle(write_end_);
  }
  std::uint32_t pid() const { return info_.dwProcessId; }
  bool ended(DWORD wait_ms) const { return WaitForSingleObject(info_.hProcess, wait_ms) == WAIT_OBJECT_0; }

 private:
  HANDLE read_end_ = nullptr;
  HANDLE write_end_ = nullptr;
  PROCESS_INFORMATION info_{};
};

TEST(SystemCalls, ProcessTableSeesThisProcessAndItsChildren) {
  WaitingChild child;
  std::unique_ptr<ProcessTable> table = system_process_table();
  std::optional<ProcessInfo> self = table->find(GetCurrentProcessId());
  ASSERT_TRUE(self);
  // Compared in lower case because the table may report the file name with other capitals;
  // renaming the test program breaks this line.
  EXPECT_EQ(lower(self->exe_name), "windows_unit_tests.exe");
  EXPECT_TRUE(self->running);
  std::vector<std::uint32_t> below = table->descendants(GetCurrentProcessId());
  EXPECT_NE(std::find(below.begin(), below.end(), child.pid()), below.end());
  // The waiting child is below this process too, so an empty list shows that children are filtered
  // by what they run.
  EXPECT_TRUE(own_webview_child_pids(*table, GetCurrentProcessId()).empty());
  // A child of ours that is no web-view process is never an orphan to kill.
  EXPECT_TRUE(snapshot_webview_pids("windows_unit_tests.exe", "cmd").empty());
}

TEST(SystemCalls, TaskkillEndsTheProcessAndFailsOnAMissingOne) {
  WaitingChild child;
  EXPECT_EQ(taskkill(child.pid()), 0);
  // Taskkill can return before the process is fully gone, hence up to ten seconds of waiting.
  EXPECT_TRUE(child.ended(10000));
  EXPECT_NE(taskkill(0x7FFFFFF0), 0);  // no process has this id
}

TEST(SystemCalls, RegistryReaderReadsTextAndNumberValues) {
  const wchar_t* key = L"Software\\VeskWindowsLayerTest";
  // The outer spaces must survive, as the reader hands text back untrimmed. The size written
  // includes the closing null, which must not show up in the result.
  const wchar_t value[] = L" 121.0.2277.83 ";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"pv", REG_SZ, value, sizeof value), ERROR_SUCCESS);
  EXPECT_EQ(system_registry_value("HKEY_CURRENT_USER", "Software\\VeskWindowsLayerTest", "pv"), " 121.0.2277.83 ");
  EXPECT_EQ(system_registry_value("HKEY_CURRENT_USER", "Software\\VeskWindowsLayerTest", "missing"), std::nullopt);
  const DWORD number = 4169;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"UBR", REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
  // A DWORD comes back as decimal text, so callers get one type for both kinds of value.
  EXPECT_EQ(system_registry_value("HKEY_CURRENT_USER", "Software\\VeskWindowsLayerTest", "UBR"), "4169");
  const unsigned char bytes[] = {1, 2, 3};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"raw", REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
  // Binary data has no text form here and reads as if the value were missing.
  EXPECT_EQ(system_registry_value("HKEY_CURRENT_USER", "Software\\VeskWindowsLayerTest", "raw"), std::nullopt);
  EXPECT_EQ(system_registry_value("HKEY_USERS", "Software\\VeskWindowsLayerTest", "pv"), std::nullopt);
  RegDeleteTreeW(HKEY_CURRENT_USER, key);
}

#else

TEST(SystemCalls, RefuseOffWindows) {
  EXPECT_THROW(system_process_table(), std::runtime_error);
  EXPECT_THROW(taskkill(1), std::runtime_error);
  // Unlike the two calls above, the registry reader does not throw: its answer is the same as for
  // a missing value.
  EXPECT_EQ(system_registry_value("HKEY_CURRENT_USER", "Software", "pv"), std::nullopt);
}

#endif

}  // namespace
}  // namespace vesk::windows
