#pragma once
// The summary of an extraction: yt-dlp's metadata output for one link (one
// JSON object per line) turned into the information record the page shows,
// the same whether the link was resolved alone or in a batch. It picks the
// line, tells a single item from a playlist, builds titles, thumbnails,
// durations, spec badges and subtitle languages, names the platform, and
// applies the site rules raw metadata needs (Instagram captions and
// carousel items, live streams, X posts whose only video is another post's,
// posts whose media lie on another site). Never throws.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/json.h"
#include "app/info/online/video_info_neighbours.h"

namespace vesk {

inline constexpr std::string_view kVideoInfoLiveStreamError =
    "This is a currently live stream, not a finished video -- live captures have no natural end point and aren't "
    "supported. Use the channel's VOD or clip link instead, once the stream has ended.";
inline constexpr std::string_view kVideoInfoBorrowedVideoError =
    "yt-dlp only found a video unrelated to this tweet's own media (likely from a quoted/parent tweet)";
inline constexpr std::string_view kVideoInfoForeignMediaError =
    "yt-dlp only found media from another site linked in this post";

struct SummaryOptions {
  std::optional<long long> playlist_item_index;  // 1-based line to read
  bool is_playlist_url = false;                  // the caller ran a flat listing
  bool cookies_failed = false;                   // copied into a success record
  std::optional<std::string> cookies_txt;        // for the gallery-dl probe
};

Json summarize_video_info_output(const std::string& url, const std::optional<std::string>& output,
                                 const SummaryOptions& options, const VideoInfoNeighbours& neighbours);

// Whether the video of an X post whose formats all come from "amplify_video"
// is the post's own, by gallery-dl's count of the post's videos; with the
// preview it got (an empty map when it got none). Logs one job-log line.
std::pair<bool, Json> amplify_video_is_own_media(const std::string& url, const std::optional<std::string>& cookies_txt,
                                                 const VideoInfoNeighbours& neighbours);

// Spec badge of a codec ("avc1.640028" -> "H.264", "mp4a.40.2" -> "AAC"),
// nothing for an absent, empty or "none" codec.
std::optional<std::string> video_codec_badge(const Json& vcodec);
std::optional<std::string> audio_codec_badge(const Json& acodec);
// "29.97fps" from 29.97002997: three decimals, at most six significant digits.
std::string frame_rate_badge(double fps);

// A value as the job-log lines write it: "True"/"False", decimal numbers,
// text unchanged, "None" when absent or null.
std::string log_value_text(const Json& object, const char* key);

}  // namespace vesk
