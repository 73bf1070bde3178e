#pragma once
// Turning the raw text of a post (what sites without a title field hand to
// yt-dlp as the title) into a readable title that also names the file:
// counters, the account's prefix and suffix, links, hashtags, emoji and
// invisible characters go, and a long text is cut at a word with "…". When
// nothing is left, the account and the post's date stand in, then the
// account, then a fixed title for the platform.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// Platform id -> the title used when nothing else is known.
const std::map<std::string, std::string, std::less<>>& platform_fallback_titles();

// `timestamp` counts only when it is a JSON number (seconds since the epoch,
// shown in local time); `upload_date` only when it is text of eight digits.
// Returns nothing for an absent title; with `fallback` false, empty text when
// nothing usable is left.
std::optional<std::string> clean_post_title(const std::optional<std::string>& title,
                                            const std::optional<std::string>& uploader = std::nullopt,
                                            const Json& timestamp = nullptr, const Json& upload_date = nullptr,
                                            int max_len = 80, bool fallback = true,
                                            const std::optional<std::string>& platform = std::nullopt);

}  // namespace vesk
