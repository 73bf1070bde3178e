#pragma once
// Reading yt-dlp's and gallery-dl's failures out of their output text.
// Pure and reentrant; the patterns are compiled once and shared.
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kYtdlpNoOutputMessage =
    "yt-dlp produced no output -- the process may have been killed or crashed silently.";
inline constexpr size_t kYtdlpErrorMaxChars = 300;

// "bot_check" or "rate_limited" when an ERROR or WARNING line shows that the
// site is blocking the client (the first such line decides; within a line
// the bot check wins), else nothing. Other lines never count.
std::optional<std::string> ytdlp_block_reason(std::string_view text);

// One ERROR line about restricted access (age, private, members, sign-in);
// a block is never an access error.
bool is_ytdlp_access_error_line(std::string_view line);

// A login wall, whatever the site or tool.
bool is_login_wall_text(std::string_view text);

// The service refused the sign-in cookies: a login wall or HTTP 401.
bool is_session_rejected_text(std::string_view text);

// A line of a job that reused cached metadata and shows that its format
// links expired or were refused.
bool is_stale_info_json_error(std::string_view line);

// yt-dlp could not use the cookies it was told to use: a browser's cookie
// database it could not find, copy or read (a profile folder without one, a
// locked or damaged store: its cookie reader fails with a traceback), cookies
// the site calls stale or rotated, or a signature challenge that failed with
// them. Any letter case; `text` is one line or a whole output.
bool is_cookie_failure_text(std::string_view text);

// The one readable message of a failed run: the last ERROR line without its
// extractor tag, else the last line; at most 300 characters.
std::string extract_ytdlp_error(std::string_view stderr_text, std::string_view stdout_text = {});

}  // namespace vesk
