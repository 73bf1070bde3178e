// Every page command is called somewhere in ui/, or README.md says why no user
// reaches it; a README line for a command the page has started to call fails
// too, so the list stays true.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/command_table.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const fs::path kSourceDir = VESK_TEST_SOURCE_DIR;
constexpr std::string_view kReadmeHeading = "## Page commands no button calls";

// What a script may call a command by: its string literals (`call("name")`,
// a name kept in a table) and the members it reads of the bridge object
// (`veskApi.name(...)`), comments left out: a name mentioned in a comment is
// no caller. Template literals count as a whole, `${...}` included.
std::vector<std::string> names_in_script(const std::string& script) {
  static constexpr std::string_view kBridge = "veskApi.";
  std::vector<std::string> literals;
  size_t i = 0;
  while (i < script.size()) {
    const char c = script[i];
    const char next = i + 1 < script.size() ? script[i + 1] : '\0';
    if (c == '/' && next == '/') {
      i = script.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && next == '*') {
      i = script.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (c == '"' || c == '\'' || c == '`') {
      std::string text;
      for (++i; i < script.size() && script[i] != c; ++i) {
        if (script[i] == '\\' && i + 1 < script.size()) ++i;
        text += script[i];
      }
      literals.push_back(text);
      ++i;
    } else if (script.compare(i, kBridge.size(), kBridge) == 0) {
      i += kBridge.size();
      std::string member;
      for (; i < script.size() && (std::isalnum(static_cast<unsigned char>(script[i])) || script[i] == '_'); ++i)
        member += script[i];
      literals.push_back(member);
    } else {
      ++i;
    }
  }
  return literals;
}

TEST(PageCommandCallers, ReadsLiteralsAndBridgeMembersWithoutComments) {
  const auto names = names_in_script(
      "call(\"a_b\"); // call(\"in_comment\")\n/* 'block' */ x = cond ? 'c' : `d${e}`; y = \"q\\\"r\";"
      " window.veskApi.log_x(1); // veskApi.commented");
  EXPECT_EQ(names, (std::vector<std::string>{"a_b", "c", "d${e}", "q\"r", "log_x"}));
}

// Every name the page's scripts and markup may call a command by.
std::set<std::string> names_in_page() {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / "ui")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".js" && ext != ".html")) continue;
    for (auto& literal : names_in_script(read_file(entry.path()))) names.insert(std::move(literal));
  }
  return names;
}

struct ReadmeList {
  bool heading_found = false;
  std::vector<std::string> names;
};

// The commands listed under the README's heading, each line "- `name`: why".
ReadmeList commands_in_readme() {
  ReadmeList list;
  std::istringstream readme(read_file(kSourceDir / "README.md"));
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) {
      inside = line == kReadmeHeading;
      list.heading_found = list.heading_found || inside;
    }
    if (!inside || !line.starts_with("- `")) continue;
    const auto end = line.find('`', 3);
    if (end != std::string::npos) list.names.push_back(line.substr(3, end - 3));
  }
  return list;
}

TEST(PageCommandCallers, EveryCommandHasACallerOrAReadmeLine) {
  const auto page_names = names_in_page();
  const auto [heading_found, readme_list] = commands_in_readme();
  ASSERT_TRUE(heading_found) << "heading \"" << kReadmeHeading << "\" not found in README.md";
  const std::set<std::string> readme(readme_list.begin(), readme_list.end());
  std::set<std::string> commands;
  std::vector<std::string> uncalled;
  for (const auto& row : command_table()) {
    commands.insert(row.name);
    if (!page_names.contains(row.name) && !readme.contains(row.name)) uncalled.push_back(row.name);
  }
  EXPECT_EQ(uncalled, std::vector<std::string>{})
      << "no caller in ui/ and no line under \"" << kReadmeHeading << "\" in README.md";

  std::vector<std::string> stale;
  std::set<std::string> seen;
  for (const auto& name : readme_list) {
    if (!commands.contains(name) || page_names.contains(name) || !seen.insert(name).second) stale.push_back(name);
  }
  EXPECT_EQ(stale, std::vector<std::string>{})
      << "README.md lists these, but each is called in ui/, listed twice or not a page command";
}

}  // namespace
}  // namespace vesk
