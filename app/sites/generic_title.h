#pragma once
// yt-dlp's generic extractor names the one video it finds on a page "<page
// title> (1)", numbered as if it were the first of several: a single video
// read that way reads like a second copy, in the queue and in its file
// name. This yt-dlp option drops the number from such a title (a video of
// the generic family whose id ends in "-1", outside a playlist); every other
// title matches the second branch, which sets nothing and prints nothing.
// The option is the program's own, never page input.
#include <string>
#include <vector>

namespace vesk {

inline const std::vector<std::string>& generic_title_args() {
  static const std::vector<std::string> args = {
      "--parse-metadata",
      "%(extractor_key)s/%(id)s/%(playlist_index)s/%(title)s:"
      "^(?:(?:Generic|HTML5MediaEmbed)/[^/]*-1/NA/(?P<title>.+) \\(1\\)|.*)$"};
  return args;
}

}  // namespace vesk
