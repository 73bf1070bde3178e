// Which yt-dlp error texts prove a login wall, and which only look like one.
#include "app/jobs/engine/player_errors.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(YtdlpPlayerError, OnlyALoginWallIsLoginRequired) {
  struct Case {
    std::string text;
    std::optional<std::string> verdict;
  };
  const std::optional<std::string> wall = "login_required";
  const Case cases[] = {
      {"ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video", wall},
      // A typographic apostrophe reads as the plain one.
      {"ERROR: [youtube] abc: Sign in if you\xE2\x80\x99ve been granted access to this video", wall},
      {"ERROR: [vimeo] 1: Only available for registered users", wall},
      {"ERROR: [twitter] 2: This Tweet is a PROTECTED TWEET", wall},
      // A robot check or a rate limit names no login wall, whatever else the text says.
      {"ERROR: Private video. Sign in to confirm you're not a bot", std::nullopt},
      {"ERROR: HTTP Error 429: Too Many Requests (members-only content)", std::nullopt},
      {"ERROR: [youtube] abc: Video unavailable", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_ytdlp_player_error(c.text), c.verdict) << c.text;
}

}  // namespace
}  // namespace vesk
