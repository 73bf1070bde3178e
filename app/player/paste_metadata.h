#pragma once
// The extraction made when the link was pasted, as the player may use it:
// the stored file of the wanted video that may still be loaded without a new
// extraction (in an auth context the player accepts), and whether the link
// is known to be sound only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/sessions/cookie_sources.h"

namespace vesk::player {

// The cookie source the player would use for a link (read only when needed).
using CookieChooser =
    std::function<CookieSource(const std::string& target, const std::optional<std::string>& cookies_txt)>;

// The stored "<key>.info.json" to load for video `index` of `link`, or none.
// With the request's cookies (not YouTube) only their jar context counts;
// otherwise the anonymous context, then the player's own cookie source.
std::optional<std::filesystem::path> player_info_json(const std::string& link, int index,
                                                      const std::optional<std::string>& cookies_txt,
                                                      const CookieChooser& choose_cookies);

// Whether the stored extraction of the link's video says: no picture, one sound.
bool link_known_audio_only(const std::string& link, int index);

}  // namespace vesk::player
