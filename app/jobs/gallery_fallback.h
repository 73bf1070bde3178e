#pragma once
// The gallery-dl fallback of a job: image posts that yt-dlp cannot take are
// fetched with gallery-dl as the job's child process (stored in the job's
// `proc`, so that cancel, pause and resume reach it).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/cookie_sources.h"

namespace vesk::jobs {

class JobEngine;

struct GalleryFallbackOptions {
  std::optional<std::string> range_limit;     // gallery-dl's item range; none: the whole post
  std::optional<int> expected_count;          // enables the stepped progress
  bool images_only = false;                   // leave the post's videos out
  bool convert_to_temp = false;               // into a temporary folder for a later phase
  std::function<double(double)> progress_scale;  // maps 0-100 into the job's range
  std::string auth_source = AUTH_SOURCE_NONE;
  std::optional<std::string> title;
  bool quoted = false;
};

// Downloads the post at `url` with the output folder and cookie options of
// the yt-dlp argument list `cmd`; true when at least one file was produced.
bool _try_gallery_dl_fallback(JobEngine& engine, const std::string& url,
                              const std::vector<std::string>& cmd, const GalleryFallbackOptions& options);

// The link belongs to one of the image-post sites gallery-dl serves.
bool is_gallery_dl_capable_domain(const std::optional<std::string>& url);

}  // namespace vesk::jobs
