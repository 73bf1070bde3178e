#pragma once
// Cutting a command text into its words, with where each word and each of
// its characters stands in the text. One splitter for the job runner (which
// takes the argument list from it, through parse_args_posix) and for the
// masking of credentials in logged texts (which masks what the runner would
// pass as a secret, and what a shell would, since a command pasted from a
// terminal groups with single quotes too). Pure functions, any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class CommandQuotes {
  // The runner's rule: white space is blank, tab, CR and LF; only the double
  // quote groups; a backslash escapes any character outside quotes and only
  // '"' and '\' inside them; "" alone is an empty word.
  Double,
  // The same, and a single quote groups everything up to the next single
  // quote literally, as a POSIX shell reads it.
  DoubleAndSingle,
};

enum class CommandTextError { None, NoClosingQuotation, NoEscapedCharacter };

struct CommandWord {
  std::string value;
  std::size_t begin = 0;  // the word's bytes in the text, its quotes included
  std::size_t end = 0;
  std::vector<std::size_t> from;  // where each byte of `value` stands in the text
};

struct CommandWords {
  std::vector<CommandWord> words;
  // A text that ends inside quotes, or right after a backslash (this one
  // wins inside quotes): its last word runs to the end of the text.
  CommandTextError error = CommandTextError::None;
};

CommandWords split_command_words(std::string_view text, CommandQuotes quotes = CommandQuotes::Double);

}  // namespace vesk
