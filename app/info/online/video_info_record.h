#pragma once
// The information record of a link (VideoInfoResult): what the page shows
// before a download. A success record has 23 keys in a fixed order; a
// failure record has nine base keys, with markers (cancelled, blocked,
// looksLikeImageGallery, galleryPreview) where the failure calls for them.
// Key order is part of the contract with the page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::string_view kVideoInfoWebPlatform = "web";

// The keys of a success record, in order.
const std::vector<std::string>& video_info_success_keys();
// The base keys of a failure record, in order.
const std::vector<std::string>& video_info_failure_keys();

// The fields of a success record, converted as the page expects them.
struct VideoInfoSuccess {
  std::string title;
  std::string thumbnail;
  std::vector<std::string> thumbnails;
  bool is_playlist = false;
  Json entries = Json::array();  // PlaylistEntry maps as they were built
  std::string platform{kVideoInfoWebPlatform};
  long long count = 0;
  double duration = 0.0;
  std::string uploader;
  double total_duration = 0.0;
  bool total_duration_complete = false;
  std::vector<std::string> specs;
  Json subtitles = Json::array();
  bool cookies_failed = false;
  long long width = 0;
  long long height = 0;
  std::optional<double> fps;  // 0 (an integer) when not known
  bool audio_only = false;
  std::string vcodec;
  std::string acodec;
  Json gallery_preview = nullptr;
  // The picture heights the link's video formats have, largest first: the
  // qualities the page offers.
  std::vector<long long> heights;

  Json to_json() const;
};

// {ok: false, error, title: "", thumbnail: "", thumbnails: [], is_playlist:
// false, platform, count: 0, duration: 0.0}.
Json video_info_failure(std::string_view error, std::string_view platform = kVideoInfoWebPlatform);

// A subtitle entry {code, name, auto: false}: the English name of the
// language from the code's part before the first "-", else the whole code
// in upper case.
Json subtitle_entry(std::string_view code);

// yt-dlp's metadata output split at each LF, blank lines kept (one JSON
// object per line).
std::vector<std::string> output_lines(std::string_view output);

// Language code -> English name, for the subtitle entries.
const std::vector<std::pair<std::string, std::string>>& video_info_language_names();

}  // namespace vesk
