// The silent command line of a downloaded setup program.
#include "platform/windows/setup_command.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>

#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {
namespace {

// Checks the install command first as exact text and then, on Windows, by letting the shell's own
// splitter take the line apart again.
TEST(SetupCommand, QuotesThePathAndAddsTheSilentSwitches) {
  EXPECT_EQ(app_update_install_command("C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Vesk-Setup-Windows-2.4.0.exe"),
            "\"C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Vesk-Setup-Windows-2.4.0.exe\" /VERYSILENT "
            "/SUPPRESSMSGBOXES /NORESTART");
}

#if defined(_WIN32)
TEST(SetupCommand, TheSystemReadsThePathBackWhole) {
  const std::string path = "C:\\Program Files (x86)\\Vesk Data\\up date\\Vesk-Setup.exe";
  std::wstring line = to_wide(app_update_install_command(path));
  int count = 0;
  using Split = wchar_t**(WINAPI*)(const wchar_t*, int*);
  static const auto split = system_function<Split>("shell32", "CommandLineToArgvW");
  wchar_t** argv = split(line.c_str(), &count);
  ASSERT_NE(argv, nullptr);
  // The path and three switches. Without the quotes the path's four spaces would cut it into five
  // pieces and make the count eight.
  ASSERT_EQ(count, 4);
  EXPECT_EQ(from_wide(argv[0], wcslen(argv[0])), path);
  EXPECT_EQ(from_wide(argv[1], wcslen(argv[1])), "/VERYSILENT");
  EXPECT_EQ(from_wide(argv[3], wcslen(argv[3])), "/NORESTART");
  // The array and its strings are one block, so a single LocalFree releases them all.
  LocalFree(argv);
}
#endif

}  // namespace
}  // namespace vesk::windows
