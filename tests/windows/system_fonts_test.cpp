// The system's font files for the contact sheet's header.
#include "platform/windows/system_fonts.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk::windows {
namespace {

TEST(SystemFonts, TheFontsFolderOfTheWindowsFolder) {
  EXPECT_EQ(system_font_path("segoeui.ttf", std::string("D:\\WINNT")), "D:\\WINNT\\Fonts\\segoeui.ttf");
  EXPECT_EQ(system_font_path("seguisb.ttf", std::string("C:\\Windows\\")), "C:\\Windows\\Fonts\\seguisb.ttf");
  EXPECT_EQ(system_font_path("segoeuib.ttf", std::string()), "C:\\Windows\\Fonts\\segoeuib.ttf");
  EXPECT_EQ(system_font_path("segoeuib.ttf", std::nullopt), "C:\\Windows\\Fonts\\segoeuib.ttf");
}

#if defined(_WIN32)
TEST(SystemFonts, ThisSystemsFontsFolderExists) {
  const std::string path = system_font_path("any.ttf");
  EXPECT_EQ(path.substr(path.size() - 14), "\\Fonts\\any.ttf");
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path())) << path;
}
#endif

}  // namespace
}  // namespace vesk::windows
