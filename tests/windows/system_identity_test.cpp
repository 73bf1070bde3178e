// The Windows version and the Desktop folder.
#include "platform/windows/system_identity.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace vesk::windows {
namespace {

TEST(OsVersion, ReadsBothValuesFromTheCurrentVersionKey) {
  std::map<std::string, std::string> values = {{"DisplayVersion", "23H2"}, {"CurrentBuild", "22631"}};
  std::vector<std::string> asked;
  RegistryReader read = [&](std::string_view root, std::string_view key,
                            std::string_view name) -> std::optional<std::string> {
    asked.push_back(std::string(root) + "|" + std::string(key));
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  OsVersion version = os_version(read);
  EXPECT_EQ(version.release, "23H2");
  EXPECT_EQ(version.build, "22631");
  for (const std::string& place : asked) {
    EXPECT_EQ(place, "HKEY_LOCAL_MACHINE|SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  }

  values.erase("DisplayVersion");  // older systems have no DisplayVersion
  version = os_version(read);
  EXPECT_EQ(version.release, std::nullopt);
  EXPECT_EQ(version.build, "22631");

  RegistryReader failing = [](std::string_view, std::string_view, std::string_view) -> std::optional<std::string> {
    throw std::runtime_error("registry unavailable");
  };
  version = os_version(failing);
  EXPECT_EQ(version.release, std::nullopt);
  EXPECT_EQ(version.build, std::nullopt);
}

#if defined(_WIN32)
TEST(SystemIdentity, TheSystemGivesABuildAndADesktopFolder) {
  std::optional<std::string> build = os_version().build;
  ASSERT_TRUE(build);
  EXPECT_FALSE(build->empty());
  std::optional<std::string> desktop = desktop_dir();
  ASSERT_TRUE(desktop);
  EXPECT_NE(desktop->find("Desktop"), std::string::npos) << *desktop;
}

TEST(SystemIdentity, TheProgramsOwnFileName) {
  std::optional<std::string> name = program_file_name();
  ASSERT_TRUE(name);
  // A full path: drive, colon, backslash, then this test program's name.
  ASSERT_GT(name->size(), 3u) << *name;
  EXPECT_EQ(name->substr(1, 2), ":\\") << *name;
  std::string lower;
  for (char c : *name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  EXPECT_TRUE(lower.size() >= 22 && lower.compare(lower.size() - 22, 22, "windows_unit_tests.exe") == 0) << *name;
}
#else
TEST(SystemIdentity, NothingOffWindows) {
  EXPECT_EQ(desktop_dir(), std::nullopt);
  EXPECT_EQ(os_version().build, std::nullopt);
  EXPECT_EQ(program_file_name(), std::nullopt);
}
#endif

}  // namespace
}  // namespace vesk::windows
