#pragma once
// Command lines on Windows, both ways: a child's argument list joined into
// the one line CreateProcess takes, and a command text cut back into
// arguments by the rules the system's own splitter (CommandLineToArgvW)
// applies to every argument after the program name.
#include <string>
#include <string_view>
#include <vector>

namespace vesk::windows {

// The command line of `argv` by the rules the C runtime and
// CommandLineToArgvW split it back with: an argument with no blank and no
// double quote stays as it is; any other is put in double quotes, each
// quote escaped and the backslashes before a quote (or the closing one)
// doubled.
std::string windows_command_line(const std::vector<std::string>& argv);

// The arguments of a command text as the job engine runs it on Windows:
// blanks and tabs outside double quotes separate arguments; 2n backslashes
// before a double quote give n backslashes and the quote opens or closes a
// quoted stretch, 2n+1 give n backslashes and a literal quote; backslashes
// before anything else stay as they are; inside a quoted stretch a run of
// three double quotes gives one literal quote. An unclosed quote runs to the
// end of the text (no error), and a pair of quotes with nothing between them
// is an empty argument.
std::vector<std::string> split_command_line(std::string_view text);

}  // namespace vesk::windows
