#pragma once
// Keys and auth tags of the extraction cache. Every cached yt-dlp metadata
// document is filed under a key that its link alone determines (the YouTube
// video id, "x-<status>[-v<n>]" for an X post, "u-<24 hex>" for anything
// else, plus "-e<N>" for entry N of a post with several media) and under the
// auth tag of the cookies that made it; it is reused only under the same tag.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// documents_dir/cache/info_json, as composed (not resolved, not created).
std::filesystem::path info_json_dir();

// Whether a key can name files in the cache folder (no separator, no NUL,
// not "." or ".."): the key functions below only ever make such keys.
bool is_safe_info_json_key(std::string_view key);

std::optional<std::string> x_info_json_key(std::string_view url);

// The key of a link that holds no YouTube video id, with "-e<entry>" when
// `entry` (null, a whole number or its decimal text) is given and not zero.
// Throws std::invalid_argument for an entry that is no whole number.
std::optional<std::string> url_info_json_key(std::string_view url, const Json& entry = nullptr);

// The YouTube video id of the link, else its link key.
std::optional<std::string> info_json_key_for_url(std::string_view url);

// "anon", "authprofile" or "other" for a yt-dlp argument list (separate
// arguments, or one element holding a whole command text).
std::string info_json_auth_tag(const std::vector<std::string>& cmd_args);

// Adds "jar:<account fingerprint>" for a command whose one "--cookies" file
// holds `jar_txt`, and "browser:<16 hex>" for one browser profile spec.
std::string info_json_auth_tag_for(const std::vector<std::string>& cmd_args,
                                   const std::optional<std::string>& jar_txt = std::nullopt);

}  // namespace vesk
