#pragma once
// The last guard between a job's command text and the child process: the
// text is split into its argument list, and a yt-dlp argument list that
// carries an option the page never writes (one that runs programs, reads
// other configuration or points downloads elsewhere) is taken as injected
// through a stray quote in a link or field, and refused.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::jobs {

// Compared exactly, letter case included.
inline const std::set<std::string, std::less<>> kDangerousYtdlpFlagsExact = {"-P", "-a", "--paths"};
// Compared with the beginning of the lower-cased argument.
inline constexpr std::string_view kDangerousYtdlpFlagPrefixes[] = {"--exec", "--config-location", "--parse-metadata",
                                                                   "--batch-file", "--load-info-json"};

// The argument list of a command text (POSIX shell-word rules, no shell).
// Throws CommandParseError for an unclosed quote or a trailing backslash.
std::vector<std::string> split_command_args(std::string_view cmd_string);

// The first refused argument, trimmed, or nullopt.
std::optional<std::string> find_dangerous_ytdlp_arg(const std::vector<std::string>& args_list);

}  // namespace vesk::jobs
