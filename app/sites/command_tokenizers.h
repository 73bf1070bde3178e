#pragma once
// Cutting the page's command texts into argument lists, and two small text
// rules around them. Pure functions: no state, no files, any thread.
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A command text that cannot be cut cleanly. what() is "No closing quotation"
// or "No escaped character"; the command must not run.
struct CommandParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Shell-like splitting without a shell (split_command_words of
// app/core/command_words.h, which the masking of logged commands shares):
// white space is blank, tab, CR and LF only; only the double quote groups; a
// backslash escapes any character outside quotes and only '"' and '\' inside
// them. Nothing is expanded, and "$", "~", "*", "'" and "#" are ordinary
// characters. "" gives an empty argument. Throws CommandParseError.
std::vector<std::string> parse_args_posix(std::string_view command);

// The Windows rules: blanks separate, double quotes group and end an
// argument, the backslash is ordinary, no argument is ever empty. Never fails.
std::vector<std::string> parse_args_windows(std::string_view command);

// Takes the program name `token` off the head of a command text (trimmed),
// when it stands alone or is followed by a blank. Later occurrences of the
// word, as in an output path, are never touched.
std::string strip_leading_binary_token(std::string_view command, std::string_view token);

// Extensions (lower case, no dot) of the side files yt-dlp writes beside a
// download: subtitles, thumbnails and metadata.
const std::set<std::string, std::less<>>& ytdlp_side_file_extensions();

// Whether a destination announced by yt-dlp is a media file rather than a
// side file. An empty path counts as media.
bool is_ytdlp_media_destination(std::string_view path);

}  // namespace vesk
