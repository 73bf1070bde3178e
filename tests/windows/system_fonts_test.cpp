// The system's font files for the contact sheet's header.
#include "platform/windows/system_fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vesk::windows {
namespace {

// Both an absent and an empty folder fall back to C:\Windows, and a folder that already ends in a
// backslash gets no second one before Fonts.
TEST(SystemFonts, TheFontsFolderOfTheWindowsFolder) {
  EXPECT_EQ(system_font_path("segoeui.ttf", std::string("D:\\WINNT")), "D:\\WINNT\\Fonts\\segoeui.ttf");
  EXPECT_EQ(system_font_path("seguisb.ttf", std::string("C:\\Windows\\")), "C:\\Windows\\Fonts\\seguisb.ttf");
  EXPECT_EQ(system_font_path("segoeuib.ttf", std::string()), "C:\\Windows\\Fonts\\segoeuib.ttf");
  EXPECT_EQ(system_font_path("segoeuib.ttf", std::nullopt), "C:\\Windows\\Fonts\\segoeuib.ttf");
}

#if !defined(_WIN32)
// With one argument the folder comes from the process's own environment. The variable is set for
// the whole process and is left unset at the end.
TEST(SystemFonts, TheProcesssWindowsFolderIsTheOneTaken) {
  ASSERT_EQ(setenv("WINDIR", "D:\\W", 1), 0);
  EXPECT_EQ(system_font_path("segoeui.ttf"), "D:\\W\\Fonts\\segoeui.ttf");
  ASSERT_EQ(unsetenv("WINDIR"), 0);
  EXPECT_EQ(system_font_path("segoeui.ttf"), "C:\\Windows\\Fonts\\segoeui.ttf");
}
#endif

#if defined(_WIN32)
TEST(SystemFonts, TheProcesssWindowsFolderIsTheOneTaken) {
  wchar_t saved[1024] = {};
  // The call answers 0 on failure, so this also makes sure there is a value to put back at the
  // end.
  ASSERT_GT(GetEnvironmentVariableW(L"WINDIR", saved, 1024), 0u);
  ASSERT_TRUE(SetEnvironmentVariableW(L"WINDIR", L"D:\\Syst\u00e8me"));
  // The è is the single UTF-16 unit 00E8 and becomes the two bytes C3 A8, so the path is expected
  // in UTF-8.
  EXPECT_EQ(system_font_path("segoeui.ttf"), "D:\\Syst\xc3\xa8me\\Fonts\\segoeui.ttf");
  // A null value deletes the variable, which must lead to the C:\Windows fallback.
  ASSERT_TRUE(SetEnvironmentVariableW(L"WINDIR", nullptr));
  EXPECT_EQ(system_font_path("segoeui.ttf"), "C:\\Windows\\Fonts\\segoeui.ttf");
  // Later tests in this process read the same variable, so the real folder has to come back.
  SetEnvironmentVariableW(L"WINDIR", saved);
}

TEST(SystemFonts, ThisSystemsFontsFolderExists) {
  const std::string path = system_font_path("any.ttf");
  // The tail is 14 characters, 6 for \Fonts and 8 for \any.ttf. The file itself need not exist, as
  // the next check looks at its folder.
  EXPECT_EQ(path.substr(path.size() - 14), "\\Fonts\\any.ttf");
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path())) << path;
}
#endif

}  // namespace
}  // namespace vesk::windows
