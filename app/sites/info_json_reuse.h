#pragma once
// Whether a cached extraction may be handed back to yt-dlp, and forgetting
// one. Format links in an extraction expire, so an entry is reused only
// while it is young and its earliest link is some way from expiring:
// YouTube keys up to 2 h with 15 min to spare, other keys up to 10 min with
// 2 min to spare. An entry made under another auth tag is never reused.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vesk {

inline constexpr double kInfoJsonExpireMarginS = 900;
inline constexpr double kInfoJsonReuseMaxAgeS = 600;
inline constexpr double kInfoJsonReuseExpireMarginS = 120;

// The path of "<key>.info.json" when the entry of `video_id` may be reused
// by a command whose auth tag is `auth_tag` at time `now` (the wall clock
// when absent). Reads only; never throws.
std::optional<std::filesystem::path> reusable_info_json(std::string_view video_id, std::string_view auth_tag,
                                                        std::optional<double> now = std::nullopt);

// Deletes both files of the key's entry, ignoring failures.
void forget_info_json(std::string_view video_id);

}  // namespace vesk
