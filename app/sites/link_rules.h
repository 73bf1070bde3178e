#pragma once
// Which site a link belongs to: its platform (for display), its sign-in
// service (for cookies), whether it is a YouTube link and which video it
// names, and which item of an Instagram post it asks for. Hosts match a
// domain or any subdomain of it by whole labels, never by substring.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

using HostTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Platform id -> domains, ten rows in a fixed order.
const HostTable& platform_hosts();
// Sign-in service id -> domains, twelve rows in the order of the session services.
const HostTable& service_hosts();

std::optional<std::string> platform_from_url(std::string_view url);
std::optional<std::string> service_from_url(std::string_view url);

// Whether the text holds a YouTube link anywhere ("http(s)://", at most one
// subdomain label, a YouTube domain, then "/").
bool is_youtube_url(std::string_view url);

// The 11-character id of the YouTube video that the text links to: watch
// ("v=" anywhere in the query, the last one that is followed by an id wins),
// "/shorts/", "/live/", "/embed/" and short links.
std::optional<std::string> youtube_video_id(std::string_view url);

// The 1-based item (1 to 50) that an Instagram post link asks for through its
// "img_index" query parameter.
std::optional<int> instagram_carousel_index(std::string_view url);

// The hosts of the sites the application downloads from, lower case, in a
// fixed order. Callers test each entry as a substring of a lower-cased link.
const std::vector<std::string>& supported_download_domains();

}  // namespace vesk
