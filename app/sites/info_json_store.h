#pragma once
// The extraction cache on disk: for each key, "<key>.info.json" (yt-dlp's
// --dump-json line for one video, kept byte for byte unless it carries
// cookies or credentials, which are removed: the cache outlives the run) and "<key>.meta.json"
// ({"auth": tag, "saved_at": seconds, "min_expire": earliest format-link
// expiry or null}). Each file is written under a temporary name and renamed,
// so a concurrent reader sees a whole file or none. Every store first prunes
// "*.json" files older than kInfoJsonMaxAgeS. Nothing here throws.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

inline constexpr double kInfoJsonMaxAgeS = 7200;

// Stores one metadata line of a YouTube run under the video's own id.
// Nothing when the line is no single YouTube video with formats.
std::optional<std::filesystem::path> store_info_json(std::string_view json_line, std::string_view auth_tag);

// Stores the video lines of a run on any other link: under the link key for
// a single video, else under the entry keys of their playlist_index. Nothing
// is stored under the tag "other" or for a link that has no key of its own.
std::vector<std::filesystem::path> store_url_info_json(std::string_view url, std::string_view output,
                                                       std::string_view auth_tag);

// Earliest "expire" value of a YouTube extraction's format URLs.
std::optional<long long> info_json_min_expire(const Json& info);
// Earliest "expire"/"expires"/"x-expires" (decimal) or "oe" (hexadecimal)
// value of any other extraction's format URLs.
std::optional<long long> format_urls_min_expire(const Json& info);

// Deletes the folder's "*.json" files last modified more than
// kInfoJsonMaxAgeS before `now`; failures are passed over.
void prune_info_json_dir(const std::filesystem::path& dir, double now);

// Wall-clock seconds since the epoch.
double wall_clock_seconds();

}  // namespace vesk
