#include "app/sites/ytdlp_errors.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Opt = std::optional<std::string>;

// What yt-dlp's cookie reader prints when it cannot give cookies, and
// failures that are not about cookies.
TEST(YtdlpCookieFailure, UnreadableStaleOrRefusedCookies) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"FileNotFoundError: could not find chromium cookies database in \"/home/u/.config/chromium\"", true},
      {"FileNotFoundError: could not find firefox cookies database in /home/u/.mozilla/firefox", true},
      {"ERROR: Could not copy Chrome cookie database. See https://github.com/yt-dlp/yt-dlp/issues/7271", true},
      {"FileNotFoundError: could not read containers.json in /home/u/.mozilla/firefox", true},
      {"sqlite3.OperationalError: no such table: cookies", true},
      {"  File \"/usr/lib/python3/dist-packages/yt_dlp/cookies.py\", line 289, in _extract_chrome_cookies", true},
      {"ERROR: failed to load cookies", true},
      {"WARNING: The provided YouTube account cookies are no longer valid", true},
      {"ERROR: cookies were rotated in the browser", true},
      {"WARNING: [youtube] abc: Signature solving failed", true},
      {"WARNING: [youtube] abc: n challenge solving failed", true},
      {"ERROR: Could not copy the file", false},
      {"ERROR: [generic] Unable to download webpage: HTTP Error 403: Forbidden", false},
      {"ERROR: Unsupported URL: http://127.0.0.1:1/x", false},
      {"  File \"/usr/lib/python3/dist-packages/yt_dlp/YoutubeDL.py\", line 740, in __init__", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_cookie_failure_text(c.text), c.expected) << c.text;
  // A whole output: the traceback's frames and its last line.
  EXPECT_TRUE(
      is_cookie_failure_text("Traceback (most recent call last):\n  File \"/usr/bin/yt-dlp\", line 8\n"
                             "FileNotFoundError: could not find chromium cookies database in \"/h\"\n"));
}

TEST(YtdlpBlockReason, OnlyErrorAndWarningLinesCount) {
  struct Case {
    std::string text;
    Opt reason;
  };
  const Case cases[] = {
      {"ERROR: [youtube] abc: Sign in to confirm you're not a bot", "bot_check"},
      {"ERROR: Sign in to confirm you\u2019re not a bot", "bot_check"},
      {"ERROR: Sign in to confirm youre not a bot", "bot_check"},
      {"ERROR: Sign in to confirm you?re not a bot", "bot_check"},
      {"ERROR: please confirm that you are not a bot", "bot_check"},
      {"error: CONFIRM YOU ARE NOT A BOT", "bot_check"},
      {"WARNING: [youtube] HTTP Error 429: Too Many Requests", "rate_limited"},
      {"   warning: too many requests", "rate_limited"},
      {"[info] Title: HTTP Error 429 and too many requests", std::nullopt},
      {"Downloading 429 items", std::nullopt},
      {"ERROR: HTTP Error 429, confirm you're not a bot", "bot_check"},
      {"x\nWARNING: HTTP Error 429\nERROR: confirm you're not a bot", "rate_limited"},
      {"ERROR: Private video", std::nullopt},
      {"", std::nullopt},
      {"line\r\nERROR: too many requests\r\n", "rate_limited"},
      {"a\u2028ERROR: too many requests", "rate_limited"},
  };
  for (const auto& c : cases) EXPECT_EQ(ytdlp_block_reason(c.text), c.reason) << c.text;
}

TEST(YtdlpAccessError, KeywordsOnErrorLines) {
  struct Case {
    const char* line;
    bool access;
  };
  const Case cases[] = {
      {"ERROR: [youtube] x: Sign in to confirm your age", true},
      {"ERROR: [youtube] x: Sign in to confirm you're not a bot", false},
      {"ERROR: Private video. Sign in if you've been granted access", true},
      {"ERROR: This video is members-only content", true},
      {"ERROR: Join this channel to get access. Available to this channel's members", true},
      {"ERROR: Join this channel to get access. Available to this channel\u2019s members", false},
      {"ERROR: requires authentication", true},
      {"  error: vlog in paris", true},
      {"[info] My vlog in Paris", false},
      {"WARNING: login required", false},
      {"ERROR: Unable to download webpage: HTTP Error 404", false},
      {"ERROR: video is restricted", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ytdlp_access_error_line(c.line), c.access) << c.line;
}

TEST(YtdlpLoginWall, LoginWallsAndRefusedSessions) {
  struct Case {
    const char* text;
    bool wall;
    bool rejected;
  };
  const Case cases[] = {
      {"AbortExtraction", true, true},
      {"[instagram][error] ABORTEXTRACTION: blocked", true, true},
      {"HTTP redirect to login page", true, true},
      {"HttpError: '401 Unauthorized' for 'https://x'", false, true},
      {"Read timed out. (read timeout=30)", false, false},
      {"Connection refused", false, false},
      {"HTTP Error 403: Forbidden", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_login_wall_text(c.text), c.wall) << c.text;
    EXPECT_EQ(is_session_rejected_text(c.text), c.rejected) << c.text;
  }
}

TEST(YtdlpStaleInfoJson, ExpiredFormatLinks) {
  struct Case {
    const char* line;
    bool stale;
  };
  const Case cases[] = {
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden", true},
      {"ERROR: HTTP Error 404: Not Found", true},
      {"ERROR: HTTP Error 410: Gone", true},
      {"ERROR: [generic] x: Requested format is not available", true},
      {"ERROR: No video formats found!", true},
      {"ERROR: fragment 1 not found, unable to continue", true},
      {"ERROR: HTTP Error 429: Too Many Requests", false},
      {"ERROR: Sign in to confirm you're not a bot. HTTP Error 403", false},
      {"[download] Got error: HTTP Error 403: Forbidden. Retrying (1/10)...", true},
      {"WARNING: HTTP Error 403", true},
      {" ERROR: fragment missing", false},
      {"ERROR: Unsupported URL", false},
      {"[download] fragment 3 of 10", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stale_info_json_error(c.line), c.stale) << c.line;
}

TEST(ExtractYtdlpError, OneReadableMessage) {
  const std::string no_output(kYtdlpNoOutputMessage);
  struct Case {
    std::string err, out, message;
  };
  const Case cases[] = {
      {"WARNING: a\nERROR: first\nWARNING: b\nERROR: [youtube] dQw4w9WgXcQ: Video unavailable\n", "",
       "Video unavailable"},
      {"ERROR: [youtube:tab] PL1: The playlist does not exist", "", "[youtube:tab] PL1: The playlist does not exist"},
      {"ERROR: [generic.sub] abc-1:   Unsupported URL: x", "", "Unsupported URL: x"},
      {"ERROR: [vimeo] 123:", "", ""},
      {"ERROR:\nnext line holds it", "", "next line holds it"},
      {"error: lower case prefix\r\n", "", "lower case prefix"},
      {"WARNING: only a warning\n[info] last line here  \n\n", "", "[info] last line here"},
      {"[youtube] x: tag kept here\n", "", "[youtube] x: tag kept here"},
      {"", "", no_output},
      {" \n\t", "", no_output},
      {" \n\t", "ERROR: in stdout", no_output},
      {"", "ERROR: in stdout", "in stdout"},
      {"", "  \n ", no_output},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_ytdlp_error(c.err, c.out), c.message) << c.err;

  const std::string long_message(400, 'a');
  EXPECT_EQ(extract_ytdlp_error("ERROR: " + long_message), std::string(300, 'a'));
  std::string accented;
  for (int i = 0; i < 301; ++i) accented += "é";
  EXPECT_EQ(extract_ytdlp_error("x\n" + accented), accented.substr(0, 600));  // 300 code points
}

}  // namespace
}  // namespace vesk
