// Command lines on Windows, both ways: the line a child is started with, and
// a command text cut into arguments by the system's own rules.
#include "platform/windows/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, QuotesWhatTheSplitterWouldBreak) {
  struct Case {
    Args argv;
    std::string line;
  };
  const Case cases[] = {
      {{"taskkill", "/F", "/PID", "12"}, "taskkill /F /PID 12"},
      {{"a b", "c"}, "\"a b\" c"},
      {{""}, "\"\""},
      {{"x", ""}, "x \"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir\\"}, "C:\\dir\\"},
      {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
      {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"back\\slash"}, "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line) << c.line;
}

// Command texts as a user types them, and the arguments the system gives.
struct SplitCase {
  const char* text;
  Args args;
};
const std::vector<SplitCase>& split_cases() {
  // Before a quote, two backslashes give one and the quote keeps its meaning; an odd one left over
  // makes the quote literal, so \\\"a gives \"a. A doubled quote inside a quoted part gives one
  // quote and ends that part. That is why "a""b" c is a single argument: the quote after b opens a
  // new part, which takes in the space.
  static const std::vector<SplitCase> kCases = {
      {"", {}},
      {" \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\\\"a", {"\"a"}},
      {"\\\\\"a b\"", {"\\a b"}},
      {"\\\\\\\"a", {"\\\"a"}},
      {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},
      {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
      {"\"C:\\my dir\\\\\" next", {"C:\\my dir\\", "next"}},
      {"\"unclosed text", {"unclosed text"}},
      {"\"a\"\"b\" c", {"a\"b c"}},
      {"\"\"\"", {"\""}},
      {"a\"\"\"b", {"a\"b"}},
      {"-o \"%(title)s.%(ext)s\" --", {"-o", "%(title)s.%(ext)s", "--"}},
      {"-vf \"scale=640:-2,fps=10\" out.gif", {"-vf", "scale=640:-2,fps=10", "out.gif"}},
      {"caf\xc3\xa9 \"\xe2\x9c\x93 x\"", {"caf\xc3\xa9", "\xe2\x9c\x93 x"}},
  };
  return kCases;
}

TEST(CommandLine, SplitsByTheSystemsRules) {
  for (const SplitCase& c : split_cases()) EXPECT_EQ(split_command_line(c.text), c.args) << c.text;
}

// Joining must be undone exactly by splitting, or a child would see other arguments than it was
// given. Empty arguments, lone quotes and trailing backslashes are where the two could drift
// apart.
TEST(CommandLine, AJoinedLineSplitsBackToItsArguments) {
  const std::vector<Args> lists = {
      {"yt-dlp", "-f", "best", "https://example.com/watch?v=1&t=2"},
      {"", "x", ""},
      {"say \"hi\"", "C:\\my dir\\", "C:\\dir\\", "a\\\\\"b", "tab\there", "\\\\server\\share"},
      {"\"", "\"\"", "\\\"", "end\\"},
  };
  for (const Args& argv : lists)
    EXPECT_EQ(split_command_line(windows_command_line(argv)), argv) << windows_command_line(argv);
}

#if defined(_WIN32)
// The system's splitter, for every argument after the program's name.
Args system_split(const std::string& text) {
  int count = 0;
  // CommandLineToArgvW reads the first argument by different rules, as a program name, so a dummy
  // "p" takes that place and the loop starts at 1.
  std::wstring line = L"p " + to_wide(text);
  wchar_t** args = CommandLineToArgvW(line.c_str(), &count);
  Args split;
  for (int i = 1; args != nullptr && i < count; ++i) split.push_back(from_wide(args[i], wcslen(args[i])));
  // The array and its strings are one block, freed once, after the copies are made.
  LocalFree(args);
  return split;
}

// Runs the same table through the system, so the expected arguments written above are themselves
// proved right.
TEST(CommandLine, SplitsAsTheSystemsSplitterDoes) {
  for (const SplitCase& c : split_cases()) EXPECT_EQ(split_command_line(c.text), system_split(c.text)) << c.text;
}
#endif

}  // namespace
}  // namespace vesk::windows
