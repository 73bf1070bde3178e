#pragma once
// Whether a yt-dlp error text proves a login wall (a private or members-only
// video), as opposed to a robot check or a rate limit.
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// clang-format off
inline constexpr const char* kYtdlpLoginWall[] = {
    "private video", "video is private", "sign in if you've been granted access",
    "requires authentication", "only available for registered users", "members-only content",
    "to provide account credentials", "protected tweet"};
// clang-format on
inline constexpr const char* kYtdlpNotLoginWall[] = {"not a bot", "rate-limit", "rate limit", "too many requests",
                                                     "http error 429"};

// "login_required", or nullopt; never fails.
std::optional<std::string> classify_ytdlp_player_error(std::string_view text);

}  // namespace vesk
