#pragma once
// Remote thumbnails for the page's link cards. Private content serves its
// thumbnail only to requests that carry the account's session cookies,
// which the page's web view does not have: the backend fetches the image
// with the cookies of the snapshot stored for the page link's site and
// hands it back inline as a "data:" link. The Cookie header goes only over
// HTTPS and only to the image's own host, never across a redirect to
// another host or to plain HTTP. The site names the image's address, so it
// is checked and pinned on every hop as app/tools/public_address.h says.
// Nothing is cached, logged or pushed.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/info/online/video_info_neighbours.h"
#include "app/tools/public_address.h"

namespace vesk {

inline constexpr std::size_t kRemoteThumbnailMaxBytes = 5'000'000;
inline constexpr std::chrono::seconds kRemoteThumbnailTimeout{15};
inline constexpr std::string_view kRemoteThumbnailUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 "
    "Safari/537.36";

// {ok: true, thumbnail: "data:<type>;base64,<bytes>"}, or {ok: false, error}
// with "not an http(s) URL" or "not a usable image" (not image/*, empty, or
// more than `max_bytes`). Network failures and failures of the cookie
// lookup are thrown (HttpError and others; an address refused by the check
// is HttpError::Kind::Refused).
Json remote_image_data_uri(const std::optional<std::string>& image_url, const std::optional<std::string>& page_url,
                           const VideoInfoNeighbours& neighbours, std::size_t max_bytes = kRemoteThumbnailMaxBytes,
                           const AddressCheck& addresses = {});

// The Cookie header value for `host` from a Netscape cookie text: "name=value"
// of every cookie whose domain (leading dots dropped) is the host or a
// parent of it at a dot boundary, in file order, joined by "; ".
std::string cookie_header_for(std::optional<std::string_view> cookies_txt, std::optional<std::string_view> host);

// The page command: remote_image_data_uri with every failure turned into
// {ok: false, error: <its message>}.
Json fetch_remote_thumbnail(const Json& image_url, const Json& page_url, const VideoInfoNeighbours& neighbours,
                            const AddressCheck& addresses = {});

}  // namespace vesk
