#pragma once
// When a post goes to gallery-dl and how gallery-dl names its files: which
// links gallery-dl may take, which yt-dlp failures mean "this post holds only
// images", which returned videos are not the post's own, and the file name
// template that gives a post's images the title chosen for the yt-dlp output.
// Pure functions, safe on any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// The image-post sites gallery-dl serves, bare lower-case domains in a fixed
// order (Instagram, X under both hosts, TikTok, Facebook, Reddit under both).
const std::vector<std::string>& gallery_dl_capable_domains();

// Whether one of those domains occurs anywhere in the lower-cased link (a
// substring test over the whole link, query included; the host is not parsed).
bool is_gallery_dl_capable_domain(const std::optional<std::string>& url);

// Whether yt-dlp's output says the post has no video (an image post). A bare
// "Unsupported URL" counts only for a link of a supported download site.
bool is_image_only_post_error(const std::optional<std::string>& text,
                              const std::optional<std::string>& url = std::nullopt);

// Every format of the yt-dlp record is served from X's "amplify_video" path,
// which can belong to another post (a quoted or parent one).
bool is_amplify_video_only(const Json& info_dict);

// The sign-in service of a link, else its host without "www.", else nothing.
std::optional<std::string> site_of(const std::optional<std::string>& url);

// yt-dlp followed a link preview of a gallery post to another site's video.
bool is_foreign_linked_media(const std::optional<std::string>& url, const Json& info_dict);

// The literal title in a yt-dlp "-o" value, or nothing for a template title,
// a temporary output name or an empty name.
std::optional<std::string> gallery_title_from_output(const std::optional<std::string>& output_path);

// gallery-dl's "-f" template naming files after `title` (numbered " #n" when
// the extractor numbers them; invisible format characters left out), or
// nothing when no usable title is left.
std::optional<std::string> gallery_dl_filename(const std::optional<std::string>& title, bool numbered);

}  // namespace vesk
