#pragma once
// The yt-dlp options that the page's commands and the download pipelines
// legitimately write, with the number of values each takes. A page-built
// command may hold these and nothing else: an option that runs programs,
// reads other configuration, sends traffic elsewhere or writes files outside
// the download (a second output template, a cookie jar under a new name) can
// only come from a link or field whose stray quote let it out, and the run is
// refused. Links are kept out of option position by standing after "--".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::jobs {

// The first argument of a page-built yt-dlp argument list that is not
// allowed: an option missing from the list, a flag written with "=value",
// a second output template, or "--cookies" naming no existing regular file.
// Given trimmed, letter case kept; nullopt when every argument is allowed.
// Values are skipped by the option that takes them; everything after "--"
// is a link.
std::optional<std::string> find_unlisted_ytdlp_option(const std::vector<std::string>& args);

// The same list with every link (an argument that is neither an option nor
// an option's value) moved behind one "--" at the end, in order. Options and
// their values keep their order. Options the table does not know count as
// flags. A list without links comes back unchanged.
std::vector<std::string> with_links_after_double_dash(const std::vector<std::string>& args);

// One argument written so that parse_args_posix reads it back unchanged:
// bare when it holds no blank, tab, CR, LF, double quote or backslash (and is
// not empty), else in double quotes with '"' and '\' escaped.
std::string quote_command_arg(std::string_view arg);
// Arguments joined by one blank, each quoted as needed.
std::string join_command_args(const std::vector<std::string>& args);

}  // namespace vesk::jobs
