#include "app/core/command_words.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

std::vector<std::string> values(const CommandWords& split) {
  std::vector<std::string> out;
  for (const CommandWord& w : split.words) out.push_back(w.value);
  return out;
}

// The two readings of one text: the runner's (single quotes are ordinary)
// and a shell's (single quotes group).
TEST(CommandWords, RunnerAndShellReadings) {
  struct Case {
    const char* text;
    std::vector<std::string> runner;
    std::vector<std::string> shell;
  };
  const Case cases[] = {
      {"--password 'two words x'", {"--password", "'two", "words", "x'"}, {"--password", "two words x"}},
      {"-o 'a=\"b c\"'", {"-o", "'a=b c'"}, {"-o", "a=\"b c\""}},
      {"\"it's\" 'say \"hi\"'", {"it's", "'say", "hi'"}, {"it's", "say \"hi\""}},
      {"a\\ b 'c\\d' \"e\\f\\\"\"", {"a b", "'cd'", "e\\f\""}, {"a b", "c\\d", "e\\f\""}},
      {"'' \"\" x", {"''", "", "x"}, {"", "", "x"}},
      {"  ", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(values(split_command_words(c.text)), c.runner) << c.text;
    EXPECT_EQ(values(split_command_words(c.text, CommandQuotes::DoubleAndSingle)), c.shell) << c.text;
  }
}

// Each word knows its bytes in the text, quotes included, and where each
// byte of its value came from.
TEST(CommandWords, WordsAndCharactersKeepTheirPlace) {
  std::string text = "yt-dlp  -p \"a\\\"b\" 'c d'";
  CommandWords shell = split_command_words(text, CommandQuotes::DoubleAndSingle);
  ASSERT_EQ(shell.words.size(), 4u);
  const CommandWord& quoted = shell.words[2];
  EXPECT_EQ(quoted.value, "a\"b");
  EXPECT_EQ(text.substr(quoted.begin, quoted.end - quoted.begin), "\"a\\\"b\"");
  EXPECT_EQ(quoted.from, (std::vector<std::size_t>{12, 14, 15}));
  const CommandWord& single = shell.words[3];
  EXPECT_EQ(text.substr(single.begin, single.end - single.begin), "'c d'");
  EXPECT_EQ(single.from, (std::vector<std::size_t>{19, 20, 21}));
  EXPECT_EQ(shell.words[0].begin, 0u);
  EXPECT_EQ(shell.words[0].end, 6u);
}

// A text that cannot be cut cleanly still gives its words (the masking
// reads any text), with what was wrong.
TEST(CommandWords, OpenQuotesAndATrailingBackslash) {
  struct Case {
    const char* text;
    CommandQuotes quotes;
    CommandTextError error;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"a \"b c", CommandQuotes::Double, CommandTextError::NoClosingQuotation, {"a", "b c"}},
      {"a 'b c", CommandQuotes::DoubleAndSingle, CommandTextError::NoClosingQuotation, {"a", "b c"}},
      {"a 'b c", CommandQuotes::Double, CommandTextError::None, {"a", "'b", "c"}},
      {"a b\\", CommandQuotes::Double, CommandTextError::NoEscapedCharacter, {"a", "b"}},
      {"a \"b\\", CommandQuotes::Double, CommandTextError::NoEscapedCharacter, {"a", "b"}},
  };
  for (const Case& c : cases) {
    CommandWords split = split_command_words(c.text, c.quotes);
    EXPECT_EQ(split.error, c.error) << c.text;
    EXPECT_EQ(values(split), c.words) << c.text;
    EXPECT_EQ(split.words.back().end, std::string_view(c.text).size()) << c.text;
  }
}

}  // namespace
}  // namespace vesk
