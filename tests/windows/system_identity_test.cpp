// The Windows version and the Desktop folder.
#include "platform/windows/system_identity.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::windows {
namespace {

TEST(OsVersion, ReadsBothValuesFromTheCurrentVersionKey) {
  std::map<std::string, std::string> values = {{"DisplayVersion", "23H2"}, {"CurrentBuild", "22631"}};
  // Every root and key the reader is asked for is kept here, so the loop below can check that no
  // value was looked up anywhere else.
  std::vector<std::string> asked;
  RegistryReader read = [&](std::string_view root, std::string_view key,
                            std::string_view name) -> std::optional<std::string> {
    asked.push_back(std::string(root) + "|" + std::string(key));
    auto found = values.find(std::string(name));
    // Nullopt is how a reader reports a value that does not exist. An exception, tried further
    // down, is the other way a read can fail.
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
  // The reader holds the map by reference, so it sees the erased entry without being rebuilt. The
  // missing release must not take the build with it.
  version = os_version(read);
  EXPECT_EQ(version.release, std::nullopt);
  EXPECT_EQ(version.build, "22631");

  RegistryReader failing = [](std::string_view, std::string_view, std::string_view) -> std::optional<std::string> {
    throw std::runtime_error("registry unavailable");
  };
  // The exception has to be caught inside os_version. Both fields come back empty and the caller
  // sees no throw.
  version = os_version(failing);
  EXPECT_EQ(version.release, std::nullopt);
  EXPECT_EQ(version.build, std::nullopt);
}

TEST(DiagnosticRegistry, TheWindowsMapTakesTheVersionFactsAndTheRuntime) {
  // The map is keyed by root, key and name joined with bars, so asking for the right name under a
  // wrong root or key finds nothing and fails the value checks below.
  std::map<std::string, std::string> values = {
      {"HKEY_LOCAL_MACHINE|SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion|ProductName", "Windows 10 Pro"},
      {"HKEY_LOCAL_MACHINE|SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion|EditionID", "Professional"},
      {"HKEY_LOCAL_MACHINE|SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion|CurrentBuild", "22631"},
      {"HKEY_LOCAL_MACHINE|SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion|UBR", "4169"},
      {"HKEY_CURRENT_USER|Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}|pv",
       "131.0.2903.86"},
  };
  RegistryReader read = [&](std::string_view root, std::string_view key,
                            std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(root) + "|" + std::string(key) + "|" + std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  std::vector<DiagnosticValue> facts = diagnostic_registry_values(read);
  // The order of the entries is part of what is promised here, since the checks below and the
  // system test further down pick facts by index.
  std::vector<std::string> keys;
  for (const DiagnosticValue& fact : facts) keys.push_back(fact.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "edition", "release", "build", "ubr", "webview2"}));
  // An ASSERT, because the indexing that follows would read past the end of a shorter list.
  ASSERT_EQ(facts.size(), 6u);
  EXPECT_EQ(facts[0].value, "Windows 10 Pro");
  EXPECT_EQ(facts[1].value, "Professional");
  EXPECT_EQ(facts[2].value, std::nullopt);  // no DisplayVersion before 20H2
  EXPECT_EQ(facts[3].value, "22631");
  EXPECT_EQ(facts[4].value, "4169");
  EXPECT_EQ(facts[5].value, "131.0.2903.86");

  RegistryReader failing = [](std::string_view, std::string_view, std::string_view) -> std::optional<std::string> {
    throw std::runtime_error("registry unavailable");
  };
  // A registry that cannot be read still gives six entries with their keys. What is lost is the
  // values, so a report keeps its shape.
  facts = diagnostic_registry_values(failing);
  ASSERT_EQ(facts.size(), 6u);
  for (const DiagnosticValue& fact : facts) EXPECT_EQ(fact.value, std::nullopt) << fact.key;
}

#if defined(_WIN32)
TEST(DiagnosticRegistry, TheSystemsRegistryNamesTheProductAndItsBuild) {
  std::vector<DiagnosticValue> facts = diagnostic_registry_values();
  ASSERT_EQ(facts.size(), 6u);
  ASSERT_TRUE(facts[0].value);
  EXPECT_NE(facts[0].value->find("Windows"), std::string::npos) << *facts[0].value;
  // Index 3 is the build. Both functions must read the same number from the real registry.
  EXPECT_EQ(facts[3].value, os_version().build);
}

TEST(SystemIdentity, EnvironmentValuesOfAnyLengthInUtf8) {
  // The 600 letters go well past MAX_PATH (260), so a buffer of that size would cut the value. The
  // é at the end shows that the last character arrives and is converted: one UTF-16 unit becomes
  // two bytes, 602 bytes in all.
  std::wstring long_value(600, L'x');
  long_value += L"\u00e9";
  ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_LAYER_TEST", long_value.c_str()));
  std::optional<std::string> value = environment_value(L"VESK_LAYER_TEST");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::string(600, 'x') + "\xc3\xa9");
  // Null deletes the variable, and a variable that does not exist must answer nullopt, not an
  // empty string.
  ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_LAYER_TEST", nullptr));
  EXPECT_EQ(environment_value(L"VESK_LAYER_TEST"), std::nullopt);
}

TEST(SystemIdentity, TheHandleCountIsAnswered) {
  // Wine answers 0 whatever the process holds: only the call can be checked here.
  EXPECT_TRUE(process_handle_count().has_value());
}

TEST(SystemIdentity, TheSystemGivesABuildAndADesktopFolder) {
  std::optional<std::string> build = os_version().build;
  ASSERT_TRUE(build);
  EXPECT_FALSE(build->empty());
  std::optional<std::string> desktop = desktop_dir();
  ASSERT_TRUE(desktop);
  // The rest of the path depends on the user and the machine, so the check is limited to the
  // folder's name.
  EXPECT_NE(desktop->find("Desktop"), std::string::npos) << *desktop;
}

TEST(SystemIdentity, TheProgramsOwnFileName) {
  std::optional<std::string> name = program_file_name();
  ASSERT_TRUE(name);
  // A full path: drive, colon, backslash, then this test program's name.
  ASSERT_GT(name->size(), 3u) << *name;
  // Characters 1 and 2 follow the drive letter. The length check above keeps substr from throwing
  // on a short name.
  EXPECT_EQ(name->substr(1, 2), ":\\") << *name;
  std::string lower;
  // Windows file names keep their letter case but ignore it in comparison, so the name is lowered
  // (ASCII letters only) before its end is compared.
  for (char c : *name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The expected name has 22 characters. The size is tested first because size() - 22 is unsigned
  // and would wrap round for a shorter path.
  EXPECT_TRUE(lower.size() >= 22 && lower.compare(lower.size() - 22, 22, "windows_unit_tests.exe") == 0) << *name;
}
#else
// Off Windows these calls answer nullopt and do not throw, so callers need no platform check of
// their own.
TEST(SystemIdentity, NothingOffWindows) {
  EXPECT_EQ(desktop_dir(), std::nullopt);
  EXPECT_EQ(os_version().build, std::nullopt);
  EXPECT_EQ(program_file_name(), std::nullopt);
  EXPECT_EQ(process_handle_count(), std::nullopt);
}
#endif

}  // namespace
}  // namespace vesk::windows
